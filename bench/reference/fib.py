# Recursive fib(32); prints the result and the seconds it took.
import time


def fib(n):
    return n if n < 2 else fib(n - 1) + fib(n - 2)


t = time.perf_counter()
r = fib(32)
print(r)
print(time.perf_counter() - t)
