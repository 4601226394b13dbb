# A numeric for loop of 5*10^7 iterations doing s = s + i * 2 - 1.
import time


def main():
    s = 0
    for i in range(1, 50000001):
        s = s + i * 2 - 1
    return s


t = time.perf_counter()
r = main()
print(r)
print(time.perf_counter() - t)
