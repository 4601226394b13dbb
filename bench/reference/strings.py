# Building 3*10^6 strings "item"..i and summing their lengths.
import time


def main():
    total = 0
    for i in range(1, 3000001):
        s = "item" + str(i)
        total = total + len(s)
    return total


t = time.perf_counter()
r = main()
print(r)
print(time.perf_counter() - t)
