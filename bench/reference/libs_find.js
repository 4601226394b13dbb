// A 1.3 MB string with a needle near its end; 100 times find and count, with
// and without regard to case (toLowerCase() first).
function count(s, sub) {
  let n = 0;
  for (let p = s.indexOf(sub); p >= 0; p = s.indexOf(sub, p + sub.length)) n++;
  return n;
}
function main() {
  let s = "abcdefghij";
  for (let i = 0; i < 17; i++) s = s + s;
  s = s + "xNeEdLe" + "klmnop";
  let total = 0;
  for (let i = 0; i < 100; i++) {
    total += s.indexOf("xNeEdLe");
    total += s.toLowerCase().indexOf("xneedle");
    total += count(s, "xNeEdLe");
    total += count(s.toLowerCase(), "xneedle");
  }
  return total;
}
const t = performance.now();
const r = main();
console.log(r);
console.log((performance.now() - t) / 1000);
