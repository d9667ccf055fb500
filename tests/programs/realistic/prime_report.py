# A sieve of Eratosthenes up to 2000 with reports: counts per band of 250,
# twin primes, the largest gap between neighbours, Goldbach pairs of a few
# even numbers and the prime factors of some composite numbers.


class Sieve:
    def __init__(self, n):
        self.is_prime = [0, 0] + [1] * (n - 1)
        i = 2
        while i * i <= n:
            if self.is_prime[i]:
                for j in range(i * i, n + 1, i):
                    self.is_prime[j] = 0
            i += 1
        self.primes = [i for i in range(2, n + 1) if self.is_prime[i]]

    def count_between(self, lo, hi):
        return sum(1 for p in self.primes if lo <= p <= hi)

    def twins(self):
        return [[a, b] for a, b in zip(self.primes, self.primes[1:]) if b - a == 2]

    def largest_gap(self):
        best = [0, 0, 0]
        for a, b in zip(self.primes, self.primes[1:]):
            if b - a > best[2]:
                best = [a, b, b - a]
        return best

    def goldbach(self, even):
        pairs = 0
        first_pair = ""
        for p in self.primes:
            if p > even / 2:
                break
            if self.is_prime[even - p]:
                pairs += 1
                if first_pair == "":
                    first_pair = str(p) + " + " + str(even - p)
        return first_pair + " (" + str(pairs) + " ways)"

    def factorize(self, n):
        parts = []
        rest = n
        for p in self.primes:
            if p * p > rest:
                break
            k = 0
            while rest % p == 0:
                rest //= p
                k += 1
            if k == 1:
                parts.append(str(p))
            elif k > 1:
                parts.append(str(p) + "^" + str(k))
        if rest > 1:
            parts.append(str(rest))
        return " * ".join(parts)


def join_list(items):
    return ", ".join(str(x) for x in items)


limit = 2000
sieve = Sieve(limit)
print("primes up to " + str(limit) + ": " + str(len(sieve.primes)))
print("first ten: " + join_list(sieve.primes[:10]))
print("last five: " + join_list(sieve.primes[-5:]))
print("")
print("per band of 250:")
for lo in range(1, limit + 1, 250):
    hi = lo + 249
    n = sieve.count_between(lo, hi)
    print(("    " + str(lo))[-4:] + "-" + (str(hi) + "    ")[:4] + " " + ("  " + str(n))[-3:] + " " + "=" * (n // 2))
twins = sieve.twins()
print("")
print("twin pairs: " + str(len(twins)) + ", the last " + str(twins[-1][0]) + " and " + str(twins[-1][1]))
gap = sieve.largest_gap()
print("largest gap: " + str(gap[2]) + " between " + str(gap[0]) + " and " + str(gap[1]))
for even in [100, 1000, 1998]:
    print("goldbach " + str(even) + ": " + sieve.goldbach(even))
for n in [360, 1001, 1999, 1024, 2000]:
    print(str(n) + " = " + sieve.factorize(n))
