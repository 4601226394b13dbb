# 10^7 method calls found through the class (the equivalent of __index).
import time


class Counter:
    def inc(self):
        self.n = self.n + 1


def main():
    o = Counter()
    o.n = 0
    for _ in range(10000000):
        o.inc()
    return o.n


t = time.perf_counter()
r = main()
print(r)
print(time.perf_counter() - t)
