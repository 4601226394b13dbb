# A 1.3 MB string with a needle near its end; 100 times find and count, with
# and without regard to case (lower() first).
import time


def main():
    s = "abcdefghij"
    for _ in range(17):
        s = s + s
    s = s + "xNeEdLe" + "klmnop"
    total = 0
    for _ in range(100):
        total = total + s.find("xNeEdLe")
        total = total + s.lower().find("xneedle")
        total = total + s.count("xNeEdLe")
        total = total + s.lower().count("xneedle")
    return total


t = time.perf_counter()
r = main()
print(r)
print(time.perf_counter() - t)
