// Five rounds of filling a table of 2*10^6 integer keys and reading it back.
function main() {
  let total = 0;
  for (let round = 0; round < 5; round++) {
    const t = [];
    for (let i = 1; i <= 2000000; i++) t[i] = i;
    for (let i = 1; i <= 2000000; i++) total = total + t[i];
  }
  return total;
}
const t = performance.now();
const r = main();
console.log(r);
console.log((performance.now() - t) / 1000);
