// 10^7 calls of a method that is a property of the object itself.
function main() {
  const o = {
    n: 0,
    inc() {
      this.n = this.n + 1;
    },
  };
  for (let i = 0; i < 10000000; i++) o.inc();
  return o.n;
}
const t = performance.now();
const r = main();
console.log(r);
console.log((performance.now() - t) / 1000);
