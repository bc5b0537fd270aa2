#!/usr/bin/env bash
# Text segmentation and the other ICU services a tool may use, in both runtime
# variants and in a packaged process, against the official node of the same
# release. Our small ICU data holds the break rules for grapheme, word and
# sentence boundaries but no dictionaries, so the texts are in
# scripts that the rules alone segment.
source "$(dirname "$0")/../lib.sh"
need_runtime_variants
tmp="$(mktemp -d)"; trap 'rm -rf "$tmp"' EXIT

cat > "$tmp/intl.js" <<'JS'
const texts = [
  'Hello, world. How are you? Fine!',
  "Don't stop: 3.14 and 1,000 items (e.g. ones).",
  'e\u0301 \u{1F44D}\u{1F3FD} \u{1F468}\u200D\u{1F469}\u200D\u{1F467} \u{1F1E9}\u{1F1EA} a\r\nb',
  'Привет, мир! Как дела?',
  'straße–long—dash… “quoted” text',
  '',
];
const lines = [];
for (const granularity of ['grapheme', 'word', 'sentence']) {
  const segmenter = new Intl.Segmenter('en', { granularity });
  for (const text of texts) {
    const parts = [...segmenter.segment(text)].map((s) =>
      granularity === 'word' ? `${s.segment}:${s.isWordLike}:${s.index}` : s.segment);
    lines.push(`${granularity} ${JSON.stringify(parts)}`);
  }
  lines.push(`${granularity} containing ${JSON.stringify(segmenter.segment(texts[0]).containing(8))}`);
}
lines.push(`collator ${['b', 'a', 'B', 'ä', 'z'].sort(new Intl.Collator('en').compare).join('')}`);
lines.push(`number ${new Intl.NumberFormat('en', { style: 'currency', currency: 'EUR' }).format(-1234.5)}`);
lines.push(`date ${new Intl.DateTimeFormat('en', { dateStyle: 'full', timeStyle: 'long', timeZone: 'Asia/Tokyo' }).format(0)}`);
lines.push(`plural ${[0, 1, 2].map((n) => new Intl.PluralRules('en').select(n)).join(',')}`);
lines.push(`relative ${new Intl.RelativeTimeFormat('en').format(-3, 'day')}`);
lines.push(`list ${new Intl.ListFormat('en').format(['a', 'b', 'c'])}`);
lines.push(`normalize ${'e\u0301'.normalize('NFC').length} ${'ﬁ'.normalize('NFKC')}`);
lines.push(`case ${'İstanbul'.toLocaleLowerCase('en').length} ${'straße'.toUpperCase()}`);
console.log(lines.join('\n'));
JS

expected="$(run_script_on official "$tmp/intl.js" 2>&1)"
# The reference must itself have segmented, or the comparison below proves nothing.
expect_match "the official node segments the texts" 'sentence \["Hello, world\. ","How are you\? ","Fine!"\]' "$expected"

for variant in "${RUNTIME_VARIANTS[@]}"; do
  expect_eq "$variant: the same segments and formats as the official node" "$expected" \
    "$(run_script_on "$variant" "$tmp/intl.js" 2>&1)"
done
finish
