# 10^7 times sin(i) + sqrt(i) + fmod(i, 7) + round(0.5 i) summed, and a
# random integer below 100 drawn.
import math
import random
import time


def main():
    total = 0.0
    for i in range(1, 10000001):
        total = total + (math.sin(i) + math.sqrt(i) + math.fmod(i, 7) + round(i * 0.5))
        int(random.random() * 100)
    return total


t = time.perf_counter()
r = main()
print(repr(r))
print(time.perf_counter() - t)
