// 10^6 times StrStr(0.37 i, 2) (14 significant digits cut two digits after
// the point), PadNum(i, 8) and HexStr(i), their lengths summed.
function main() {
  let total = 0;
  for (let i = 1; i <= 1000000; i++) {
    let a = String(Number((i * 0.37).toPrecision(14)));
    const p = a.indexOf(".");
    if (p >= 0) a = a.slice(0, p + 3);
    total += a.length;
    total += String(i).padStart(8, "0").length;
    total += ("$" + i.toString(16).toUpperCase()).length;
  }
  return total;
}
const t = performance.now();
const r = main();
console.log(r);
console.log((performance.now() - t) / 1000);
