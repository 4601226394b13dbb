// 10^7 method calls found through the prototype (the equivalent of __index).
class Counter {
  constructor() {
    this.n = 0;
  }
  inc() {
    this.n = this.n + 1;
  }
}
function main() {
  const o = new Counter();
  for (let i = 0; i < 10000000; i++) o.inc();
  return o.n;
}
const t = performance.now();
const r = main();
console.log(r);
console.log((performance.now() - t) / 1000);
