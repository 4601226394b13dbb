# 10^6 times StrStr(0.37 i, 2) ("%.14g" cut two digits after the point),
# PadNum(i, 8) and HexStr(i), their lengths summed.
import time


def main():
    total = 0
    for i in range(1, 1000001):
        a = "%.14g" % (i * 0.37)
        p = a.find(".")
        if p >= 0:
            a = a[:p + 3]
        total = total + len(a)
        total = total + len("%08d" % i)
        total = total + len("$%X" % i)
    return total


t = time.perf_counter()
r = main()
print(r)
print(time.perf_counter() - t)
