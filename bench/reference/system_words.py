# The 10^5 words both sides sort: a 32-bit linear congruential generator
# (the one of system_bench.cpp) picks 6 to 13 letters and digits of either
# case; the word's number in base 36 ends it, so no two are the same
# without regard to case.
ALPHABET = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"
DIGITS = "0123456789abcdefghijklmnopqrstuvwxyz"


def words(n=100000):
    x = 20261227
    out = []
    for i in range(n):
        x = (x * 1103515245 + 12345) & 0xFFFFFFFF
        length = 6 + (x >> 16) % 8
        w = []
        for _ in range(length):
            x = (x * 1103515245 + 12345) & 0xFFFFFFFF
            w.append(ALPHABET[(x >> 16) % 62])
        k, tail = i, ""
        while True:
            tail = DIGITS[k % 36] + tail
            k //= 36
            if k == 0:
                break
        out.append("".join(w) + tail)
    return out


def checksum(items):
    # FNV-1a over the words in order, each followed by a line end.
    h = 2166136261
    for w in items:
        for b in w.encode() + b"\n":
            h = ((h ^ b) * 16777619) & 0xFFFFFFFF
    return h
