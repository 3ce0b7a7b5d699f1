/*
 * Builds the review's single web page from two constant texts and puts the caller's nonce into
 * both. In the browser the script fetches the whole state as JSON, filters its items into a list
 * of visible indices and draws the queue and the detail of the current one. A decision or an undo
 * is posted to the server, and its reply is a complete new state that replaces the old one before
 * everything is drawn again. A poll every five seconds brings in decisions made elsewhere. The
 * functions share four variables: the state, the visible indices, the position among them and a
 * busy flag.
 */
#include "tools/quil/review/page.h"

namespace quil::cli::review {

namespace {

// Styles and the empty frame of the page. The script finds its places by id (progress, status,
// files, shown, queue, detail and the three f- filters), so an id renamed here has to change there
// too. Class names such as current, decided, marked and chosen are likewise set by the script. "0
// of 0" and "loading" stand until the first state arrives. The 96px taken off the height of main
// is the room for the header and filter bars, so that the queue and the detail scroll on their
// own. The raw string ends at the first closing parenthesis followed by a double quote, so the
// text must not contain that pair.
constexpr char kHead[] = R"(<!DOCTYPE html>
<html lang="en"><head><meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>quil review</title>
<style nonce="@NONCE@">
:root { --ink: #1d2733; --muted: #5b6b7c; --line: #d6dde5; --accent: #2f62c8; --warn: #b3261e;
        --done: #1d7a3a; }
* { box-sizing: border-box; }
body { font: 15px/1.45 "DejaVu Sans", "Segoe UI", Helvetica, Arial, sans-serif; color: var(--ink);
       margin: 0; background: #f6f8fa; }
header { display: flex; align-items: baseline; gap: 18px; padding: 10px 20px; background: #fff;
         border-bottom: 1px solid var(--line); flex-wrap: wrap; }
header h1 { font-size: 20px; margin: 0; }
#progress { font-size: 18px; font-weight: 700; }
#status { color: var(--muted); }
#status.saved { color: var(--done); }
#status.error { color: var(--warn); font-weight: 700; }
.filters { display: flex; gap: 12px; padding: 8px 20px; background: #fff;
           border-bottom: 1px solid var(--line); align-items: center; flex-wrap: wrap; }
.filters label { color: var(--muted); font-size: 13px; }
.filters input { width: 90px; }
main { display: grid; grid-template-columns: 300px 1fr; gap: 0; height: calc(100vh - 96px); }
#queue { overflow-y: auto; background: #fff; border-right: 1px solid var(--line); margin: 0;
         padding: 0; list-style: none; }
#queue li { padding: 5px 12px; border-bottom: 1px solid #eef1f4; cursor: pointer; font-size: 14px;
            display: flex; justify-content: space-between; gap: 8px; }
#queue li.current { background: #e4ecfb; border-left: 4px solid var(--accent); }
#queue li .state { font-family: "DejaVu Sans Mono", monospace; color: var(--muted); }
#queue li.decided .state { color: var(--done); }
#detail { padding: 16px 24px; overflow-y: auto; }
#detail h2 { margin: 0 0 4px; font-size: 22px; }
.sub { color: var(--muted); margin: 0 0 12px; }
.top { display: flex; gap: 28px; flex-wrap: wrap; align-items: flex-start; }
.crop { position: relative; display: inline-block; margin: 26px 0 4px; }
.crop img { image-rendering: pixelated; display: block; border: 1px solid var(--line);
            background: #fff; }
.crop .tag { position: absolute; transform: translate(-50%, -100%); font: 700 13px/1 "DejaVu Sans Mono", monospace;
             background: rgba(255,255,255,.9); border: 1px solid var(--line); padding: 1px 3px;
             border-radius: 3px; white-space: nowrap; }
.crop .tag.marked { color: var(--warn); border-color: var(--warn); }
.options { display: flex; gap: 8px; flex-wrap: wrap; margin: 12px 0; }
.options button { font: 600 16px "DejaVu Sans Mono", monospace; padding: 6px 12px; border-radius: 6px;
                  border: 1px solid var(--line); background: #fff; cursor: pointer; }
.options button.marked { border-color: var(--warn); color: var(--warn); }
.options button.chosen { background: var(--accent); color: #fff; border-color: var(--accent); }
.options button small { font-weight: 400; color: inherit; opacity: .75; }
table.facts { border-collapse: collapse; margin: 8px 0; }
table.facts th { text-align: left; color: var(--muted); font-weight: 400; padding: 2px 16px 2px 0; }
table.facts td { padding: 2px 0; font-variant-numeric: tabular-nums; }
.why { color: var(--warn); font-weight: 700; }
.neighbours span { display: inline-block; margin-right: 10px; font-family: "DejaVu Sans Mono", monospace; }
.keys { color: var(--muted); font-size: 13px; margin-top: 18px; }
kbd { border: 1px solid var(--line); border-bottom-width: 2px; border-radius: 3px; padding: 0 4px;
      font-size: 12px; background: #fff; }
</style></head><body>
<header><h1>quil review</h1><span id="progress">0 of 0</span><span id="status">loading</span>
<span id="files" class="sub"></span></header>
<div class="filters">
<label>reason <select id="f-reason"><option value="">every reason</option></select></label>
<label>question <input id="f-question" placeholder="q12"></label>
<label>sheet <input id="f-sheet" placeholder="17"></label>
<span id="shown" class="sub"></span>
</div>
<main><ul id="queue"></ul><section id="detail"></section></main>
)";

// `visible` holds item indices and `at` a place in it, so an item's index must equal its place in
// state.items. Undo passes an empty object because api() posts whenever it gets a body. Option
// keys are matched before commands: where K is an option, K sets it and the arrows still move.
// Kinds M and m stay on the field after an option, since more may follow; the others advance. The
// crop is scaled 2 to 6 times: 10 columns of 12 pixels give 480 / 120 = 4, so 480 pixels wide, and
// a tag two columns in sits at 2.5 * 48 = 120 pixels.
constexpr char kScript[] = R"(<script nonce="@NONCE@">
'use strict';
const token = new URLSearchParams(location.search).get('token') || '';
let state = null, visible = [], at = 0, busy = false;
const $ = (id) => document.getElementById(id);
function el(tag, text, cls) {
  const e = document.createElement(tag);
  if (text !== undefined && text !== null) e.textContent = String(text);
  if (cls) e.className = cls;
  return e;
}
function api(path, body) {
  const url = path + '?token=' + encodeURIComponent(token);
  const init = body ? { method: 'POST', body: new URLSearchParams(body) } : {};
  return fetch(url, init).then((r) => r.ok ? r.json() : r.text().then((t) => { throw new Error(t); }));
}
function setStatus(text, cls) { const s = $('status'); s.textContent = text; s.className = cls || ''; }
function stateText(it) {
  if (!it.action) return it.read_as;
  if (it.action === 'keep') return 'kept ' + it.read_as;
  return it.read_as + ' \u2192 ' + (it.value === '' ? 'blank' : it.value);
}
function applyFilters() {
  const reason = $('f-reason').value, q = $('f-question').value.trim(), sh = $('f-sheet').value.trim();
  const current = visible[at];
  visible = state.items.filter((it) => (!reason || it.reasons.includes(reason)) &&
    (!q || it.column === q) && (!sh || String(it.sheet) === sh)).map((it) => it.index);
  const k = visible.indexOf(current);
  at = k >= 0 ? k : 0;
  $('shown').textContent = visible.length + ' shown';
}
function renderQueue() {
  const ul = $('queue');
  ul.replaceChildren();
  visible.forEach((index, k) => {
    const it = state.items[index];
    const li = el('li', null, (k === at ? 'current ' : '') + (it.action ? 'decided' : ''));
    li.dataset.index = index;
    li.append(el('span', 'sheet ' + it.sheet + ' ' + it.column + (it.width > 1 ? '[' + (it.position + 1) + ']' : '')),
              el('span', stateText(it), 'state'));
    li.addEventListener('click', () => { at = k; render(); });
    ul.append(li);
  });
  const cur = ul.children[at];
  if (cur) cur.scrollIntoView({ block: 'nearest' });
}
function fact(table, name, value, cls) {
  const tr = el('tr'); tr.append(el('th', name), el('td', value, cls)); table.append(tr);
}
function renderDetail() {
  const d = $('detail');
  d.replaceChildren();
  if (!visible.length) { d.append(el('p', 'Nothing to review here.', 'sub')); return; }
  const it = state.items[visible[at]];
  d.dataset.index = it.index;
  d.append(el('h2', 'Sheet ' + it.sheet + ', ' + it.column + (it.width > 1 ? ' (field ' + (it.position + 1) + ' of ' + it.width + ')' : '')));
  d.append(el('p', 'ID ' + (it.id || '-') + (it.name ? ', ' + it.name : '') + ', form ' + it.form, 'sub'));
  d.append(el('p', it.reasons.join(', '), 'why'));
  const top = el('div', null, 'top');
  d.append(top);
  if (it.picture) {
    const w = it.window, cols = w.lastColumn - w.firstColumn + 1, rows = w.lastRow - w.firstRow + 1;
    const scale = Math.max(2, Math.min(6, Math.floor(480 / (cols * 12))));
    const box = el('div', null, 'crop');
    const img = el('img');
    img.alt = 'sheet ' + it.sheet + ' ' + it.column;
    img.src = '/field/' + it.index + '.png?token=' + encodeURIComponent(token);
    img.width = cols * 12 * scale; img.height = rows * 12 * scale;
    box.append(img);
    for (const o of it.options) {
      const tag = el('span', o.label + ' ' + o.intensity, 'tag' + (o.marked ? ' marked' : ''));
      tag.style.left = ((o.column - w.firstColumn + 0.5) * 12 * scale) + 'px';
      tag.style.top = ((w.lastRow - o.row) * 12 * scale + 2) + 'px';
      box.append(tag);
    }
    top.append(box);
  }
  const opts = el('div', null, 'options');
  const chosen = it.action ? it.value : null;
  for (const key of it.keys) {
    const o = it.options.find((x) => x.label === key);
    const b = el('button', null, (o && o.marked ? 'marked ' : '') +
      (chosen !== null && (it.kind === 'M' || it.kind === 'm' ? chosen.includes(key) : chosen === key) ? 'chosen' : ''));
    b.append(key + ' ');
    if (o) b.append(el('small', o.intensity));
    b.dataset.value = key;
    b.addEventListener('click', () => decide(key));
    opts.append(b);
  }
  const blank = el('button', 'blank', chosen === '' ? 'chosen' : '');
  blank.addEventListener('click', () => decide('blank'));
  const keep = el('button', 'keep as read');
  keep.addEventListener('click', () => decide('keep'));
  opts.append(blank, keep);
  d.append(opts);
  const t = el('table', null, 'facts');
  fact(t, 'read', it.read_as);
  fact(t, 'now', it.action ? (it.value === '' ? 'blank' : it.value) + (it.action === 'keep' ? ' (kept)' : ' (corrected)') : 'not decided');
  fact(t, 'options (intensity)', it.options.map((o) => o.label + ' ' + o.intensity + (o.marked ? '*' : '')).join('  '));
  fact(t, 'bound', it.bound);
  fact(t, 'margin', it.margin === null ? '-' : it.margin);
  fact(t, 'sheet score', it.scored ? it.before + ' before, ' + it.after + ' after, of ' + it.max : 'not scored');
  top.append(t);
  const n = el('p', null, 'neighbours');
  n.append(el('b', 'Next to it: '));
  for (const x of it.neighbours) n.append(el('span', x.column + ' ' + (x.value === '' ? '(none)' : x.value)));
  d.append(n);
  const k = el('p', null, 'keys');
  k.append('Keys: the option\u2019s letter or number sets it; ', el('kbd', 'Space'), ' blank; ',
           el('kbd', 'Enter'), ' keep as read; ', el('kbd', '\u2191'), el('kbd', '\u2193'), ' or ',
           el('kbd', 'K'), el('kbd', 'J'), ' move; ', el('kbd', 'U'), ' undo the last decision.');
  d.append(k);
}
function render() {
  $('progress').textContent = state.decided + ' of ' + state.total;
  $('files').textContent = 'decisions go to ' + state.corrections + (state.operator ? ' as ' + state.operator : '');
  renderQueue();
  renderDetail();
}
function take(s, advance) {
  state = s;
  applyFilters();
  if (advance && at + 1 < visible.length) at += 1;
  render();
  setStatus('saved', 'saved');
}
function decide(value) {
  if (busy || !visible.length) return;
  busy = true;
  setStatus('saving', '');
  const it = state.items[visible[at]];
  const multi = it.kind === 'M' || it.kind === 'm';
  api('/api/decide', { item: it.index, value: value })
    .then((s) => take(s, !multi || value === 'keep' || value === 'blank'))
    .catch((e) => setStatus('not saved: ' + e.message, 'error'))
    .finally(() => { busy = false; });
}
function undo() {
  if (busy) return;
  busy = true;
  setStatus('saving', '');
  const before = state.items.map((it) => it.action + '\u0000' + it.value);
  api('/api/undo', {}).then((s) => {
    take(s, false);
    // Show the field whose decision was taken back.
    const changed = s.items.findIndex((it, i) => it.action + '\u0000' + it.value !== before[i]);
    const k = visible.indexOf(changed);
    if (k >= 0) { at = k; render(); }
  })
    .catch((e) => setStatus(e.message, 'error')).finally(() => { busy = false; });
}
function move(step) {
  if (!visible.length) return;
  at = Math.max(0, Math.min(visible.length - 1, at + step));
  render();
}
document.addEventListener('keydown', (ev) => {
  const tag = ev.target.tagName;
  if (tag === 'INPUT' || tag === 'SELECT') {
    if (ev.key === 'Escape' || ev.key === 'Enter') ev.target.blur();
    return;
  }
  if (ev.ctrlKey || ev.altKey || ev.metaKey || !state) return;
  const it = visible.length ? state.items[visible[at]] : null;
  const key = ev.key.length === 1 ? ev.key.toUpperCase() : ev.key;
  const option = it && it.keys.find((k) => k.toUpperCase() === key);
  if (option !== undefined) decide(option);
  else if (ev.key === ' ') decide('blank');
  else if (ev.key === 'Enter') decide('keep');
  else if (ev.key === 'ArrowDown' || ev.key === 'ArrowRight' || key === 'J') move(1);
  else if (ev.key === 'ArrowUp' || ev.key === 'ArrowLeft' || key === 'K') move(-1);
  else if (key === 'U') undo();
  else return;
  ev.preventDefault();
});
for (const id of ['f-reason', 'f-question', 'f-sheet'])
  $(id).addEventListener('input', () => { applyFilters(); render(); });
api('/api/state').then((s) => {
  state = s;
  const reasons = new Set();
  s.items.forEach((it) => it.reasons.forEach((r) => reasons.add(r)));
  for (const r of [...reasons].sort()) { const o = el('option', r); o.value = r; $('f-reason').append(o); }
  applyFilters();
  const first = visible.findIndex((i) => !s.items[i].action);
  at = first >= 0 ? first : 0;
  render();
  setStatus(s.decided ? 'continuing: ' + s.decided + ' decided before' : 'ready', '');
}).catch((e) => setStatus(e.message, 'error'));
// Decisions made in another window show up here too.
setInterval(() => {
  if (busy || !state) return;
  api('/api/state').then((s) => {
    if (busy || s.decided === state.decided && s.items.every((it, i) => it.value === state.items[i].value && it.action === state.items[i].action)) return;
    state = s; applyFilters(); render();
  }).catch(() => {});
}, 5000);
</script></body></html>
)";

// Puts the nonce in place of each mark, so that nonce="@NONCE@" with the nonce abc becomes
// nonce="abc". There is one mark in the style tag of kHead and one in the script tag of kScript.
// The nonce goes in as it is, without HTML escaping, so it must hold no character that would end
// the attribute, such as a double quote. `text` is taken by value and edited in place, which
// leaves the constants as they are for the next call.
std::string WithNonce(std::string text, const std::string& nonce) {
    // The mark has to match the spelling in both constants exactly. A mark spelled differently
    // there would stay in the page as plain text, and a browser that enforces a nonce policy would
    // then refuse that style or script block.
    const std::string mark = "@NONCE@";
    // The search resumes at `at`, the start of the nonce just put in, and not behind it. The nonce
    // must therefore not contain the mark itself, or it would be found again and the loop would
    // not end. The nonce may be shorter or longer than the mark, or empty: `at` never lies past
    // the end of the changed text, and a search from the very end finds nothing and stops the
    // loop.
    for (std::size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at))
        text.replace(at, mark.size(), nonce);
    return text;
}

}  // namespace

// The page holds no review data and no token. The script takes the token from the page's own
// address and sends it with each request, so the page has to be opened with ?token= in its
// address; without it an empty token is sent. The server has to answer GET /api/state, POST
// /api/decide with item and value, POST /api/undo, and /field/N.png for items with a picture. The
// first three return the full state; an error status comes with a text that is shown in the status
// line. Where the response carries a Content-Security-Policy, its nonce must be the one given
// here.
std::string PageHtml(const std::string& nonce) {
    // kHead comes first because the script runs as soon as it is parsed and at once attaches
    // listeners to the filter inputs, which must exist by then. kHead also leaves body and html
    // open, and kScript closes them. Joining before the replacement gives the style and the script
    // the same nonce in one pass.
    return WithNonce(std::string(kHead) + kScript, nonce);
}

}  // namespace quil::cli::review
