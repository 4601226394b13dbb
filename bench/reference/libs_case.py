# "aBcDeFgHiJ" 10^5 times (1 MB); 100 times upper() and lower().
import time


def main():
    s = ("0" * 100000).replace("0", "aBcDeFgHiJ")
    total = 0
    for _ in range(100):
        total = total + ord(s.upper()[0])
        total = total + ord(s.lower()[0])
    return total


t = time.perf_counter()
r = main()
print(r)
print(time.perf_counter() - t)
