// 10^7 calls of a method found through the prototype that takes an argument
// and returns the object's new total; the last result is the program's.
class Accumulator {
  constructor() {
    this.total = 0;
  }
  add(x) {
    this.total = this.total + x;
    return this.total;
  }
}
function main() {
  const o = new Accumulator();
  let last = 0;
  for (let i = 1; i <= 10000000; i++) last = o.add(i);
  return last;
}
const t = performance.now();
const r = main();
console.log(r);
console.log((performance.now() - t) / 1000);
