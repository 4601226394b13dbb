// A numeric for loop of 5*10^7 iterations doing s = s + i * 2 - 1.
function main() {
  let s = 0;
  for (let i = 1; i <= 50000000; i++) s = s + i * 2 - 1;
  return s;
}
const t = performance.now();
const r = main();
console.log(r);
console.log((performance.now() - t) / 1000);
