# 10^7 calls of a method found through the class that takes an argument and
# returns the object's new total; the last result is the program's.
import time


class Accumulator:
    def add(self, x):
        self.total = self.total + x
        return self.total


def main():
    o = Accumulator()
    o.total = 0
    last = 0
    for i in range(1, 10000001):
        last = o.add(i)
    return last


t = time.perf_counter()
r = main()
print(r)
print(time.perf_counter() - t)
