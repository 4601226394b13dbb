# Sort with a script compare function: 10^5 words with a compare function of
# the language itself (sorted with functools.cmp_to_key).
import functools
import time

from system_words import checksum, words


def before(a, b):
    return -1 if a < b else (1 if b < a else 0)


items = words()
t = time.perf_counter()
r = sorted(items, key=functools.cmp_to_key(before))
elapsed = time.perf_counter() - t
print(checksum(r))
print(elapsed)
