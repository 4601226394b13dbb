# 10^6 strings "k" .. i .. "=" .. HexStr(i), their lengths summed.
import time


def main():
    total = 0
    for i in range(1, 1000001):
        s = "k" + str(i) + "=" + "$%X" % i
        total = total + len(s)
    return total


t = time.perf_counter()
r = main()
print(r)
print(time.perf_counter() - t)
