// Building 3*10^6 strings "item"..i and summing their lengths.
function main() {
  let total = 0;
  for (let i = 1; i <= 3000000; i++) {
    const s = "item" + i;
    total = total + s.length;
  }
  return total;
}
const t = performance.now();
const r = main();
console.log(r);
console.log((performance.now() - t) / 1000);
