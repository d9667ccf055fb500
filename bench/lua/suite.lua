-- The benchmark suite of bench/suite.zuze in Lua 5.4: the same algorithms,
-- the same arguments and the same checksums.
--   lua5.4 bench/lua/suite.lua          CHECK lines
--   lua5.4 bench/lua/suite.lua --time   CHECK and TIME lines, best of three

local function Sieve(n)
  local composite = {}
  for i = 1, n do composite[i] = 0 end
  local count = 0
  for i = 2, n do
    if composite[i] == 0 then
      count = count + 1
      local j = i * i
      while j <= n do
        composite[j] = 1
        j = j + i
      end
    end
  end
  return count
end

local function MatMul(n)
  local a, b = {}, {}
  for i = 1, n do
    local rowa, rowb = {}, {}
    for j = 1, n do
      rowa[j] = (i * j) % 7 + 1
      rowb[j] = (i + j) % 5
    end
    a[i] = rowa
    b[i] = rowb
  end
  local total = 0
  for i = 1, n do
    for j = 1, n do
      local s = 0
      for k = 1, n do
        s = s + a[i][k] * b[k][j]
      end
      total = total + s
    end
  end
  return total
end

local function Fib(n)
  if n < 2 then return n end
  return Fib(n - 1) + Fib(n - 2)
end

local function BuildData(n)
  local data = {}
  local x = 42
  for i = 1, n do
    x = (x * 1103 + 12345) % 1000003
    data[#data + 1] = x
  end
  return data
end

local function MergeSort(data)
  local n = #data
  if n <= 1 then return data end
  local half = (n - n % 2) // 2
  local left, right = {}, {}
  for i = 1, half do left[#left + 1] = data[i] end
  for i = half + 1, n do right[#right + 1] = data[i] end
  left = MergeSort(left)
  right = MergeSort(right)
  local merged = {}
  local i, j = 1, 1
  local nleft, nright = #left, #right
  while i <= nleft and j <= nright do
    if left[i] <= right[j] then
      merged[#merged + 1] = left[i]
      i = i + 1
    else
      merged[#merged + 1] = right[j]
      j = j + 1
    end
  end
  while i <= nleft do
    merged[#merged + 1] = left[i]
    i = i + 1
  end
  while j <= nright do
    merged[#merged + 1] = right[j]
    j = j + 1
  end
  return merged
end

local function Sum32(data)
  local s = 0
  for i = 1, #data do
    s = (s * 31 + data[i]) % 4294967296
  end
  return s
end

local function BinSearchAll(data, m)
  local n = #data
  local total = 0
  for q = 1, m do
    local target
    if q % 2 == 0 then
      target = data[(q * 37) % n + 1]
    else
      target = (q * 7919) % 1000003
    end
    local lo, hi = 1, n
    while lo <= hi do
      local mid = lo + (hi - lo - (hi - lo) % 2) // 2
      if data[mid] == target then
        total = total + target + 1
        break
      elseif data[mid] < target then
        lo = mid + 1
      else
        hi = mid - 1
      end
    end
  end
  return total
end

-- Runs the suite as `vesk bench` does: three calls per label, the best time
-- of the call alone (BuildData and Sum32 untimed), the checksum of the last.
local function best_of_three(call)
  local best, value = math.huge, nil
  for _ = 1, 3 do
    local start = os.clock()
    value = call()
    local elapsed = os.clock() - start
    if elapsed < best then best = elapsed end
  end
  return value, best * 1000
end

local timing = arg[1] == "--time"
local function report(label, value, ms)
  print(string.format("CHECK %s %d", label, value))
  if timing then print(string.format("TIME  %s %.2f", label, ms)) end
end

local function once(call) return call(), 0 end
local measure = timing and best_of_three or once

for _, row in ipairs({ { "sieve", Sieve, 300000 }, { "matmul", MatMul, 80 }, { "fib", Fib, 25 } }) do
  local value, ms = measure(function() return row[2](row[3]) end)
  report(row[1], value, ms)
end
local data = BuildData(8000)
local sorted, ms = measure(function() return MergeSort(data) end)
report("mergesort", Sum32(sorted), ms)
local found, ms2 = measure(function() return BinSearchAll(sorted, 6000) end)
report("binsearch", found, ms2)
