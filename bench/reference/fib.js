// Recursive fib(32); prints the result and the seconds it took.
function fib(n) {
  return n < 2 ? n : fib(n - 1) + fib(n - 2);
}
const t = performance.now();
const r = fib(32);
console.log(r);
console.log((performance.now() - t) / 1000);
