# Five rounds of filling a table of 2*10^6 integer keys and reading it back.
import time


def main():
    total = 0
    for _ in range(5):
        t = {}
        for i in range(1, 2000001):
            t[i] = i
        for i in range(1, 2000001):
            total = total + t[i]
    return total


t = time.perf_counter()
r = main()
print(r)
print(time.perf_counter() - t)
