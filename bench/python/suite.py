"""The benchmark suite of bench/suite.zuze in Python 3: the same algorithms,
the same arguments and the same checksums. Lists are indexed from 0 here;
the index arithmetic is the suite's own shifted by one.
   python3 bench/python/suite.py          CHECK lines
   python3 bench/python/suite.py --time   CHECK and TIME lines, best of three
"""
import sys
import time

sys.setrecursionlimit(10000)


def Sieve(n):
    composite = [0] * (n + 1)
    count = 0
    for i in range(2, n + 1):
        if composite[i] == 0:
            count += 1
            j = i * i
            while j <= n:
                composite[j] = 1
                j += i
    return count


def MatMul(n):
    a = []
    b = []
    for i in range(1, n + 1):
        a.append([(i * j) % 7 + 1 for j in range(1, n + 1)])
        b.append([(i + j) % 5 for j in range(1, n + 1)])
    total = 0
    for i in range(n):
        for j in range(n):
            s = 0
            for k in range(n):
                s += a[i][k] * b[k][j]
            total += s
    return total


def Fib(n):
    if n < 2:
        return n
    return Fib(n - 1) + Fib(n - 2)


def BuildData(n):
    data = []
    x = 42
    for _ in range(n):
        x = (x * 1103 + 12345) % 1000003
        data.append(x)
    return data


def MergeSort(data):
    n = len(data)
    if n <= 1:
        return data
    half = (n - n % 2) // 2
    left = MergeSort(data[:half])
    right = MergeSort(data[half:])
    merged = []
    i = 0
    j = 0
    nleft = len(left)
    nright = len(right)
    while i < nleft and j < nright:
        if left[i] <= right[j]:
            merged.append(left[i])
            i += 1
        else:
            merged.append(right[j])
            j += 1
    while i < nleft:
        merged.append(left[i])
        i += 1
    while j < nright:
        merged.append(right[j])
        j += 1
    return merged


def Sum32(data):
    s = 0
    for item in data:
        s = (s * 31 + item) % 4294967296
    return s


def BinSearchAll(data, m):
    n = len(data)
    total = 0
    for q in range(1, m + 1):
        if q % 2 == 0:
            target = data[(q * 37) % n]
        else:
            target = (q * 7919) % 1000003
        lo = 1
        hi = n
        while lo <= hi:
            mid = lo + (hi - lo - (hi - lo) % 2) // 2
            item = data[mid - 1]
            if item == target:
                total += target + 1
                break
            elif item < target:
                lo = mid + 1
            else:
                hi = mid - 1
    return total


def best_of_three(call):
    """Three calls as `vesk bench` makes them: the last value, the best time in ms."""
    best = float("inf")
    value = None
    for _ in range(3):
        start = time.perf_counter()
        value = call()
        best = min(best, time.perf_counter() - start)
    return value, best * 1000


def main():
    timing = len(sys.argv) > 1 and sys.argv[1] == "--time"
    measure = best_of_three if timing else (lambda call: (call(), 0))

    def report(label, value, ms):
        print(f"CHECK {label} {value}")
        if timing:
            print(f"TIME  {label} {ms:.2f}")

    for label, function, argument in (("sieve", Sieve, 300000), ("matmul", MatMul, 80), ("fib", Fib, 25)):
        value, ms = measure(lambda: function(argument))
        report(label, value, ms)
    data = BuildData(8000)
    sorted_data, ms = measure(lambda: MergeSort(data))
    report("mergesort", Sum32(sorted_data), ms)
    found, ms = measure(lambda: BinSearchAll(sorted_data, 6000))
    report("binsearch", found, ms)


main()
