// The differential run of the URL parser against Node's URL class: the same generated inputs go
// through both, and every difference in failure or serialisation is reported with its input.
// A difference is accepted only when it is listed below with the reason it is the other parser
// that departs from the URL Standard; anything else fails the run.
//
//   node url_differential.mjs --tool <velto_url_lines> --data <conformance folder>
//        [--seconds N | --count N] [--seed N]
//
// Inputs: the inputs and bases of the shared URL conformance data, changed a few times each
// (tokens of URLs inserted, ranges cut or repeated, code points replaced by ASCII, controls and
// a few kinds of non-ASCII, two inputs spliced, case flipped), against no base, a base from the
// data, or a changed base. Strings hold Unicode scalar values only, as both parsers take them.
import { spawnSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { domainToASCII, domainToUnicode } from 'node:url';

const args = Object.fromEntries(
  process.argv.slice(2).reduce((pairs, arg, i, all) => {
    if (arg.startsWith('--')) pairs.push([arg.slice(2), all[i + 1]]);
    return pairs;
  }, []),
);
if (!args.tool || !args.data) {
  console.error('usage: url_differential.mjs --tool <velto_url_lines> --data <conformance folder> ' +
                '[--seconds N | --count N] [--seed N]');
  process.exit(2);
}
const seed = Number(args.seed ?? Math.floor(Math.random() * 2 ** 31));
const seconds = Number(args.seconds ?? 0);
const count = Number(args.count ?? (seconds ? Infinity : 100000));

// Differences that are the other parser's departures from the URL Standard, each with its reason
// and a test that the difference is of that kind.
const nodeParse = (text) => { try { return new URL(text); } catch { return null; } };
// The input as the basic URL parser sees it: C0 controls and spaces trimmed, tabs and newlines
// removed.
const cleaned = (text) => text.replace(/^[\u0000-\u0020]+|[\u0000-\u0020]+$/g, '')
  .replace(/[\t\n\r]/g, '');
const hasScheme = (text) => /^[A-Za-z][A-Za-z0-9+\-.]*:/.test(cleaned(text));
const RTL_SCRIPTS = ['Hebrew', 'Arabic', 'Syriac', 'Thaana', 'Nko', 'Samaritan', 'Mandaic', 'Adlam',
  'Hanifi_Rohingya', 'Yezidi', 'Mende_Kikakui', 'Old_Hungarian', 'Kharoshthi', 'Phoenician',
  'Old_Uyghur', 'Sogdian', 'Old_Sogdian', 'Chorasmian', 'Elymaic', 'Nabataean', 'Palmyrene',
  'Hatran', 'Manichaean', 'Psalter_Pahlavi', 'Inscriptional_Pahlavi', 'Inscriptional_Parthian',
  'Avestan', 'Imperial_Aramaic', 'Old_South_Arabian', 'Old_North_Arabian', 'Lydian', 'Cypriot',
  'Meroitic_Cursive', 'Meroitic_Hieroglyphs', 'Old_Turkic']
  .map((script) => `\\p{Script=${script}}`).join('') + '\\u0640\\u061B\\u061F' +
  // Right-to-left numbers of no right-to-left script: Indic and Ottoman Siyaq.
  '\\u{1EC71}-\\u{1ECB4}\\u{1ED01}-\\u{1ED3D}';
const RTL = new RegExp(`[${RTL_SCRIPTS}]`, 'u');
const RTL_LETTER_FIRST = new RegExp(`^(?=\\p{L})[${RTL_SCRIPTS}]`, 'u');
const LTR_LETTER = new RegExp(`(?=\\p{L})[^${RTL_SCRIPTS}]`, 'u');
const RTL_END = new RegExp(`[${RTL_SCRIPTS}\\p{Nd}]\\p{M}*$`, 'u');
// A label that the Bidi rule of RFC 5893 refuses: it holds a right-to-left character but does
// not begin with a right-to-left letter, does not end with one or a digit, or also holds a
// left-to-right letter.
const breaksBidiRule = (label) => RTL.test(label) &&
  (!RTL_LETTER_FIRST.test(label) || !RTL_END.test(label) || LTR_LETTER.test(label));
const hostLabels = (url) => (url && url.hostname ? domainToUnicode(url.hostname).split('.') : []);
const beforeQuery = (href) => href.split(/[?#]/)[0];
// A serialised path never holds a "." or ".." segment: the path parser always resolves them.
const pathOf = (href) => {
  let rest = href.slice(href.indexOf(':') + 1).split(/[?#]/)[0];
  if (rest.startsWith('//')) rest = rest.slice(2).replace(/^[^/]*/, '');
  return rest;
};
const keepsDotSegment = (href) => pathOf(href).startsWith('/') &&
  pathOf(href).split('/').some((segment) => segment === '.' || segment === '..');
const EXPLAINED = [
  {
    why: 'a relative input against a base with an opaque path: the URL Standard fails ' +
         '(no scheme state) unless the input is a lone fragment; Node resolves it as if the base ' +
         'had a hierarchical path',
    applies: (c, ours) => ours === '!' && c.base !== null && !hasScheme(c.input) &&
      !cleaned(c.input).startsWith('#') && nodeParse(c.base) !== null &&
      !/^[A-Za-z][A-Za-z0-9+\-.]*:\//.test(cleaned(c.base)),
  },
  {
    why: 'a host label (of the input or of its base) that breaks the Bidi rule, which UTS #46 ' +
         'checks with CheckBidi as the URL Standard asks (domain to ASCII); Node lets it through',
    applies: (c, ours, theirs) => ours === '!' && theirs !== '!' &&
      [...hostLabels(nodeParse(theirs)), ...hostLabels(c.base === null ? null : nodeParse(c.base))]
        .some(breaksBidiRule),
  },
  {
    why: 'an "xn--" label that is not the Punycode form of its own Unicode label (it does not ' +
         'encode back to itself), which UTS #46 refuses; Node lets it through',
    applies: (c, ours, theirs) => ours === '!' && theirs !== '!' &&
      [nodeParse(theirs), c.base === null ? null : nodeParse(c.base)]
        .flatMap((url) => (url && url.hostname ? url.hostname.split('.') : []))
        .some((label) => label.startsWith('xn--') &&
              domainToASCII(domainToUnicode(label)) !== label),
  },
  {
    why: 'an empty input against a base whose query is empty keeps the empty query ("?"); ' +
         'Node drops it',
    applies: (c, ours, theirs) => cleaned(c.input) === '' && ours.endsWith('?') &&
      ours.slice(0, -1) === theirs,
  },
  {
    why: 'a lone fragment against a base whose query is empty keeps the empty query ("?#"); ' +
         'Node drops it',
    applies: (c, ours, theirs) => cleaned(c.input).startsWith('#') && ours.includes('?#') &&
      ours.replace('?#', '#') === theirs,
  },
  {
    why: 'a zero-width joiner or non-joiner in a host label where it joins nothing, which UTS #46 ' +
         'refuses (CheckJoiners); Node lets it through',
    applies: (c, ours, theirs) => ours === '!' && theirs !== '!' &&
      [...hostLabels(nodeParse(theirs)), ...hostLabels(c.base === null ? null : nodeParse(c.base))]
        .some((label) => /(^|[^\p{L}\p{M}])\u200C|(^|[^\u094D\u09CD\u0A4D\u0ACD\u0B4D\u0BCD\u0C4D\u0CCD\u0D4D\u0DCA\u0E3A\u1039\u17D2])\u200D/u.test(label) ||
              // after an Arabic letter that joins only to its right: nothing on its left to join
              /[\u0622-\u0625\u0627\u0629\u062F-\u0632\u0648\u0671-\u0673\u0675-\u0677\u0688-\u0699\u06C0\u06C3-\u06CB\u06CD\u06CF\u06D2\u06D3\u06D5\u06EE\u06EF]\p{Mn}*\u200C/u.test(label)),
  },
  {
    why: 'a file: address (or base) whose first path segment begins with a letter and ":" but is ' +
         'longer than a drive letter: a ".." or a relative input replaces it; Node keeps it as if ' +
         'it were a drive letter',
    applies: (c, ours, theirs) =>
      (/^file:/i.test(cleaned(c.input)) || (c.base !== null && /^file:/i.test(cleaned(c.base)))) &&
      /^\/[A-Za-z]:[^/]/.test(pathOf(theirs)) && !/^\/[A-Za-z]:[^/]/.test(pathOf(ours)),
  },
  {
    why: 'a host label that begins with a combining mark, which UTS #46 refuses (validity ' +
         'criteria); Node lets it through',
    applies: (c, ours, theirs) => ours === '!' && theirs !== '!' &&
      hostLabels(nodeParse(theirs)).some((label) => /^\p{M}/u.test(label)),
  },
  {
    why: 'Node leaves a "." or ".." segment in the serialised path (after a segment that begins ' +
         'with "."), which the URL Standard\'s path parser always resolves',
    applies: (c, ours, theirs) => ours !== '!' && theirs !== '!' && keepsDotSegment(theirs) &&
      !keepsDotSegment(ours),
  },
  {
    why: 'a ".." segment at the end of a non-special path keeps an empty last segment (the path ' +
         'ends in "/"); Node drops it',
    applies: (c, ours, theirs) => ours !== '!' && theirs !== '!' &&
      beforeQuery(ours) === beforeQuery(theirs) + '/' &&
      ours.slice(beforeQuery(ours).length) === theirs.slice(beforeQuery(theirs).length),
  },
];

// ---- a seeded generator (mulberry32) ----
let state = seed >>> 0;
function random() {
  state = (state + 0x6d2b79f5) >>> 0;
  let t = state;
  t = Math.imul(t ^ (t >>> 15), t | 1);
  t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
  return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
}
const pick = (list) => list[Math.floor(random() * list.length)];
const below = (n) => Math.floor(random() * n);

const wellFormed = (s) => s.replace(/[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/g,
                                    '\uFFFD');

const data = JSON.parse(readFileSync(`${args.data}/urltestdata.json`, 'utf8'))
  .filter((e) => typeof e === 'object');
const inputs = [...new Set(data.map((e) => wellFormed(e.input)))];
const bases = [...new Set(data.filter((e) => typeof e.base === 'string').map((e) => wellFormed(e.base)))];
const domains = JSON.parse(readFileSync(`${args.data}/toascii.json`, 'utf8'))
  .filter((e) => typeof e === 'object').map((e) => wellFormed(e.input));

const TOKENS = [
  'http:', 'https:', 'ws:', 'wss:', 'ftp:', 'file:', 'blob:', 'data:', 'about:', 'javascript:',
  'mailto:', 'velto-app:', 'sc:', '://', '//', '\\\\', '/', '\\', '@', ':', '?', '#', '[', ']',
  '::', '::ffff:', '[::1]', '[1:0::]', '0x', '0X', '127.0.0.1', '0x7f.1', '4294967295', '1.2.3.4.',
  'localhost', 'xn--', 'xn--nxasmq6b', '%', '%2e', '%2E', '%2f', '%00', '%25', '%zz', '%41', '.',
  '..', '/./', '/../', 'C:', 'c|', '|', '\t', '\n', '\r', ' ', '\u0000', '\u007f', '\u00e9',
  '\u200b', '\u00ad', '\uff0e', '\u3002', '\ufffd', '\u{1f4a9}', '\u0130', '\u00df', '\u03c2',
  'user:pass@', ':8080', ':0', ':65535', ':65536', '?a=b&c', '#frag',
];
const ASCII = Array.from({ length: 95 }, (_, i) => String.fromCharCode(32 + i));
const CONTROLS = Array.from({ length: 32 }, (_, i) => String.fromCharCode(i)).concat(['\u007f']);

function randomCodePoint() {
  switch (below(6)) {
    case 0: case 1: return pick(ASCII);
    case 2: return pick(CONTROLS);
    case 3: return String.fromCodePoint(0x80 + below(0x780));            // Latin, Greek, Cyrillic...
    case 4: {                                                             // anywhere in the BMP
      const cp = below(0xfffe);
      return cp >= 0xd800 && cp <= 0xdfff ? '\ufffd' : String.fromCodePoint(cp);
    }
    default: return String.fromCodePoint(0x10000 + below(0x100000 - 0x10000));
  }
}

function mutate(text) {
  let s = Array.from(text);
  const steps = 1 + below(4);
  for (let k = 0; k < steps; ++k) {
    const at = below(s.length + 1);
    switch (below(7)) {
      case 0: s.splice(at, 0, ...Array.from(pick(TOKENS))); break;
      case 1: s.splice(at, 1 + below(4)); break;
      case 2: s.splice(at, 1, randomCodePoint()); break;
      case 3: s.splice(at, 0, ...s.slice(at, at + 1 + below(6))); break;
      case 4: {
        const other = Array.from(pick(random() < 0.8 ? inputs : domains));
        s = s.slice(0, at).concat(other.slice(below(other.length + 1)));
        break;
      }
      case 5: s = s.map((c) => (random() < 0.3 ? (random() < 0.5 ? c.toUpperCase() : c.toLowerCase()) : c)); break;
      default: s.splice(at, 0, pick(['http://', 'https://', 'file:///', 'x:']), ...Array.from(pick(domains)));
    }
  }
  return s.join('');
}

function makeCase() {
  const input = random() < 0.1 ? pick(inputs) : mutate(pick(inputs));
  const r = random();
  const base = r < 0.4 ? null : r < 0.85 ? pick(bases) : mutate(pick(bases));
  return { input, base };
}

function node(c) {
  try {
    return (c.base === null ? new URL(c.input) : new URL(c.input, c.base)).href;
  } catch {
    return '!';
  }
}

function ours(cases) {
  const run = spawnSync(args.tool, [], {
    input: cases.map((c) => JSON.stringify([c.input, c.base])).join('\n') + '\n',
    maxBuffer: 1 << 30,
    encoding: 'utf8',
  });
  if (run.status !== 0) {
    console.error(`url differential: ${args.tool} ended with ${run.status ?? run.signal}`);
    console.error(run.stderr);
    process.exit(1);
  }
  const lines = run.stdout.split('\n');
  if (lines.length !== cases.length + 1) {
    console.error(`url differential: ${lines.length - 1} answers to ${cases.length} inputs`);
    process.exit(1);
  }
  return lines;
}

const started = Date.now();
let total = 0;
let explained = 0;
const unexplained = [];
const explainedBy = new Map();
while (total < count && (!seconds || Date.now() - started < seconds * 1000)) {
  const cases = Array.from({ length: Math.min(20000, count - total) }, makeCase);
  const mine = ours(cases);
  cases.forEach((c, i) => {
    const theirs = node(c);
    if (mine[i] === theirs) return;
    const known = EXPLAINED.find((e) => e.applies(c, mine[i], theirs));
    if (known) {
      ++explained;
      explainedBy.set(known.why, (explainedBy.get(known.why) ?? 0) + 1);
    } else {
      unexplained.push({ input: c.input, base: c.base, velto: mine[i], node: theirs });
    }
  });
  total += cases.length;
}

console.log(`url differential: ${total} inputs (seed ${seed}, node ${process.version}), ` +
            `${explained + unexplained.length} differences, ${unexplained.length} unexplained`);
for (const [why, n] of explainedBy) console.log(`  explained (${n}): ${why}`);
for (const d of unexplained.slice(0, 50)) console.log('  ' + JSON.stringify(d));
if (unexplained.length > 50) console.log(`  ... and ${unexplained.length - 50} more`);
process.exit(unexplained.length ? 1 : 0);
