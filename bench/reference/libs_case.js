// "aBcDeFgHiJ" 10^5 times (1 MB); 100 times toUpperCase() and toLowerCase().
function main() {
  const s = "0".repeat(100000).replaceAll("0", "aBcDeFgHiJ");
  let total = 0;
  for (let i = 0; i < 100; i++) {
    total += s.toUpperCase().charCodeAt(0);
    total += s.toLowerCase().charCodeAt(0);
  }
  return total;
}
const t = performance.now();
const r = main();
console.log(r);
console.log((performance.now() - t) / 1000);
