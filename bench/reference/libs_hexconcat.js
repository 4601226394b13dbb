// 10^6 strings "k" .. i .. "=" .. HexStr(i), their lengths summed.
function main() {
  let total = 0;
  for (let i = 1; i <= 1000000; i++) {
    const s = "k" + i + "=" + "$" + i.toString(16).toUpperCase();
    total = total + s.length;
  }
  return total;
}
const t = performance.now();
const r = main();
console.log(r);
console.log((performance.now() - t) / 1000);
