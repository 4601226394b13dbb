# Sort without a compare function: 10^5 words in order without regard to
# case (sorted with key=str.lower).
import time

from system_words import checksum, words

items = words()
t = time.perf_counter()
r = sorted(items, key=str.lower)
elapsed = time.perf_counter() - t
print(checksum(r))
print(elapsed)
