# 10^7 calls of a function that is an attribute of the object itself, given
# the object (an instance attribute is not bound as a method).
import time
import types


def inc(self):
    self.n = self.n + 1


def main():
    o = types.SimpleNamespace(n=0)
    o.inc = inc
    for _ in range(10000000):
        o.inc(o)
    return o.n


t = time.perf_counter()
r = main()
print(r)
print(time.perf_counter() - t)
