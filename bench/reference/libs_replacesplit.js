// "abcdefghi," 10^5 times (1 MB with 10^5 commas); 10 times replace the
// commas and split at them.
function main() {
  const s = "0".repeat(100000).replaceAll("0", "abcdefghi,");
  let total = 0;
  for (let i = 0; i < 10; i++) {
    total += s.replaceAll(",", ";;").length;
    total += s.split(",").length;
  }
  return total;
}
const t = performance.now();
const r = main();
console.log(r);
console.log((performance.now() - t) / 1000);
