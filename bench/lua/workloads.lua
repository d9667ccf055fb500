-- The workloads of bench/workloads.zuze in Lua 5.4: the same work and the
-- same checksums.
--   lua5.4 bench/lua/workloads.lua NAME N          CHECK line
--   lua5.4 bench/lua/workloads.lua NAME N --time   CHECK and TIME lines, best of three

local function Fib(n)
  if n < 2 then return n end
  return Fib(n - 1) + Fib(n - 2)
end

local function Recursion(n)
  return Fib(n)
end

local Particle = {}
Particle.__index = Particle

function Particle.new(x, y, vx, vy)
  return setmetatable({ x = x, y = y, vx = vx, vy = vy, hits = 0 }, Particle)
end

-- One step; a particle that leaves the box is mirrored back into it.
function Particle:move(width, height)
  self.x = self.x + self.vx
  self.y = self.y + self.vy
  if self.x < 0 then
    self.x = -self.x
    self.vx = -self.vx
    self.hits = self.hits + 1
  elseif self.x >= width then
    self.x = 2 * (width - 1) - self.x
    self.vx = -self.vx
    self.hits = self.hits + 1
  end
  if self.y < 0 then
    self.y = -self.y
    self.vy = -self.vy
    self.hits = self.hits + 1
  elseif self.y >= height then
    self.y = 2 * (height - 1) - self.y
    self.vy = -self.vy
    self.hits = self.hits + 1
  end
end

local function Particles(steps)
  local width, height = 1000, 700
  local world = {}
  for i = 1, 200 do
    world[#world + 1] = Particle.new((i * 37) % width, (i * 91) % height, i % 7 - 3, i % 5 - 2)
  end
  for _ = 1, steps do
    for _, p in ipairs(world) do
      p:move(width, height)
    end
  end
  local total = 0
  for _, p in ipairs(world) do
    total = total + p.x * 3 + p.y * 7 + p.hits
  end
  return total
end

local function MakeAdder(k)
  return function(x) return x + k end
end

local function MakeScaler(k, m)
  return function(x) return (x * k) % m end
end

local function MapList(items, fn)
  local out = {}
  for _, v in ipairs(items) do
    out[#out + 1] = fn(v)
  end
  return out
end

local function FilterList(items, test)
  local out = {}
  for _, v in ipairs(items) do
    if test(v) then
      out[#out + 1] = v
    end
  end
  return out
end

local function Fold(items, fn, acc)
  for _, v in ipairs(items) do
    acc = fn(acc, v)
  end
  return acc
end

local function Closures(rounds)
  local items = {}
  for i = 1, 1000 do items[i] = i end
  local total = 0
  for r = 1, rounds do
    local shift = MakeAdder(r)
    local scale = MakeScaler(r % 13 + 2, 1000003)
    local keep = function(v) return v % 3 ~= 0 end
    local mapped = MapList(MapList(FilterList(items, keep), shift), scale)
    total = (total + Fold(mapped, function(a, b) return (a + b) % 1000003 end, r)) % 1000003
  end
  return total
end

local function Strings(n)
  local total = 0
  for i = 1, n do
    local line = ""
    for j = 1, 10 do
      line = line .. ((i * j) % 997) .. ","
    end
    local rev = ""
    for k = #line, 1, -1 do
      rev = rev .. line:sub(k, k)
    end
    local piece = rev:sub(3, 10) .. line:sub(1, 4) .. line:sub(-4)
    local sevens = 0
    for k = 1, #piece do
      if piece:sub(k, k) == "7" then
        sevens = sevens + 1
      end
    end
    total = (total * 31 + #line * 100 + sevens * 10 + piece:byte(1)) % 4294967296
  end
  return total
end

local function Transpose(grid)
  local rows, cols = #grid, #grid[1]
  local out = {}
  for j = 1, cols do
    local col = {}
    for i = 1, rows do
      col[i] = grid[i][j]
    end
    out[j] = col
  end
  return out
end

local function Tables(n)
  local grid = {}
  for i = 1, n do
    local row = {}
    for j = 1, n do
      row[j] = (i * 31 + j * 17) % 101
    end
    grid[i] = row
  end
  local t = Transpose(grid)
  local records = {}
  for i = 1, n do
    for j = 1, n do
      local id = (i - 1) * n + j
      records[#records + 1] = { id, (id * 7919) % 1000003, t[i][j] * j }
    end
  end
  table.sort(records, function(a, b) return a[2] < b[2] end)
  local total = 0
  for _, r in ipairs(records) do
    total = (total * 31 + r[1] * 7 + r[3]) % 4294967296
  end
  return total
end

-- The stack machine; see bench/workloads.zuze for its instructions.
local function RunCode(code)
  local vars = { 0, 0, 0, 0 }
  local stack = {}
  for k = 1, 64 do stack[k] = 0 end
  local sp, pc = 0, 1
  while true do
    local op, arg = code[pc], code[pc + 1]
    pc = pc + 2
    if op == 1 then
      sp = sp + 1
      stack[sp] = arg
    elseif op == 2 then
      sp = sp + 1
      stack[sp] = vars[arg]
    elseif op == 3 then
      vars[arg] = stack[sp]
      sp = sp - 1
    elseif op == 4 then
      sp = sp - 1
      stack[sp] = stack[sp] + stack[sp + 1]
    elseif op == 5 then
      sp = sp - 1
      stack[sp] = stack[sp] - stack[sp + 1]
    elseif op == 6 then
      sp = sp - 1
      stack[sp] = stack[sp] * stack[sp + 1]
    elseif op == 7 then
      sp = sp - 1
      stack[sp] = stack[sp] % stack[sp + 1]
    elseif op == 8 then
      pc = arg
    elseif op == 9 then
      sp = sp - 2
      if stack[sp + 1] < stack[sp + 2] then
        pc = arg
      end
    elseif op == 10 then
      return stack[sp]
    end
  end
end

local function Interpreter(n)
  local code = { 1, 0, 3, 1, 1, 0, 3, 2,
                 2, 1, 1, 1, 4, 0, 3, 1,
                 2, 2, 2, 1, 2, 1, 6, 0, 4, 0, 1, 1000003, 7, 0, 3, 2,
                 2, 1, 1, n, 9, 9,
                 2, 2, 10, 0 }
  return RunCode(code)
end

local workloads = {
  Recursion = Recursion, Particles = Particles, Closures = Closures,
  Strings = Strings, Tables = Tables, Interpreter = Interpreter,
}

local name, n = arg[1], math.tointeger(tonumber(arg[2]))
local fn = workloads[name]
if not fn or not n then
  io.stderr:write("usage: lua5.4 workloads.lua NAME N [--time]\n")
  os.exit(2)
end
local value
if arg[3] == "--time" then
  -- As `vesk time` measures: three calls, the best time of the call alone.
  local best = math.huge
  for _ = 1, 3 do
    local start = os.clock()
    value = fn(n)
    local elapsed = os.clock() - start
    if elapsed < best then best = elapsed end
  end
  print(string.format("CHECK %s %d", name, value))
  print(string.format("TIME  %s %.2f", name, best * 1000))
else
  print(string.format("CHECK %s %d", name, fn(n)))
end
