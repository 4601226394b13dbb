// 10^7 times sin(i) + sqrt(i) + fmod(i, 7) + round(0.5 i) (ties to even)
// summed, and a random integer below 100 drawn.
function rint(x) {
  let r = Math.round(x);
  if (r - x === 0.5 && r % 2 !== 0) r -= 1;
  return r;
}
function main() {
  let total = 0;
  for (let i = 1; i <= 10000000; i++) {
    total = total + (Math.sin(i) + Math.sqrt(i) + (i % 7) + rint(i * 0.5));
    Math.trunc(Math.random() * 100);
  }
  return total;
}
const t = performance.now();
const r = main();
console.log(r);
console.log((performance.now() - t) / 1000);
