# "abcdefghi," 10^5 times (1 MB with 10^5 commas); 10 times replace the
# commas and split at them.
import time


def main():
    s = ("0" * 100000).replace("0", "abcdefghi,")
    total = 0
    for _ in range(10):
        total = total + len(s.replace(",", ";;"))
        total = total + len(s.split(","))
    return total


t = time.perf_counter()
r = main()
print(r)
print(time.perf_counter() - t)
