// Start-up of the page: the connection, the app state, the views, the router,
// the keyboard and the drawing loop.

import 'uplot/dist/uPlot.min.css';
import './styles.css';
import { Connection } from './api/connection.js';
import { App } from './app.js';
import { h, setChildren, setText, srOnly } from './ui/dom.js';
import { keyAction, KEY_HELP, TRACE_ACTIONS } from './ui/keyboard.js';
import { ToastList } from './ui/toastlist.js';
import { onThemeChange } from './ui/theme.js';
import { Header } from './views/header.js';
import { LiveView } from './views/live.js';
import { SpectrumView } from './views/spectrum.js';
import { DevicesView } from './views/devices.js';
import { RecordingsView } from './views/recordings.js';
import { SettingsView } from './views/settings.js';
import { startBench } from './bench.js';

const ROUTES = [
  ['live', 'Live'],
  ['spectrum', 'Spectrum'],
  ['devices', 'Devices'],
  ['recordings', 'Recordings'],
  ['settings', 'Settings'],
];

const params = new URLSearchParams(location.search);
const noburger = params.get('mode') === 'noburger';
const bench = params.get('bench');
const wsGiven = Number(params.get('ws')) || 0;
const wsPort = wsGiven || 1336;
const httpOrigin = location.protocol.startsWith('http') ? location.origin : '';
const programAddress = httpOrigin ? location.host : `127.0.0.1:${wsPort}`;

// Served by the program: it names its own socket's port (`?ws=` still wins).
const connection = new Connection({ wsPort, wsHost: location.hostname || '127.0.0.1', httpOrigin, askWsPort: !wsGiven });
const app = new App(connection, { route: routeFromHash() });

// ---- layout ------------------------------------------------------------------

const tabList = h('nav.tabs', { 'aria-label': 'Views' },
  ROUTES.map(([route, label]) => h('a.tab', { href: `#/${route}`, dataset: { route } }, label)),
  h('button.tab.help-btn', { type: 'button', title: 'Keyboard shortcuts (?)', onclick: () => toggleHelp() }, '?'));
const burger = h('button.burger', { type: 'button', 'aria-expanded': 'false', 'aria-label': 'Menu', onclick: () => {
  const open = !document.body.classList.contains('menu-open');
  document.body.classList.toggle('menu-open', open);
  burger.setAttribute('aria-expanded', String(open));
} }, h('span'), h('span'), h('span'));
const header = new Header(app, { tabs: h('div.tab-row', null, noburger ? null : burger, tabList) });
const banner = h('div.banner', { role: 'alert', 'aria-live': 'assertive', hidden: true });
const toasts = h('div.toasts', { 'aria-live': 'polite' });
const a11yTable = srOnly('div', { 'aria-live': 'off' });

const views = {
  live: new LiveView(app),
  spectrum: new SpectrumView(app),
  devices: new DevicesView(app),
  recordings: new RecordingsView(app),
  settings: new SettingsView(app),
};
const main = h('main.app-main', { id: 'main' }, Object.values(views).map((v) => v.el));
const helpDialog = h('div.help', { role: 'dialog', 'aria-modal': 'false', 'aria-labelledby': 'help-title', hidden: true },
  h('div.help-card', null,
    h('div.panel-head', null, h('h2#help-title', null, 'Keyboard'), h('button.icon-btn', { type: 'button', 'aria-label': 'Close', onclick: () => toggleHelp(false) }, '✕')),
    h('p.hint', null, 'Keys work when no text field has the focus. The trace keys (arrows, PgUp/PgDn, A, Space) act on Live only, and not while a button or a list has the focus.'),
    h('table.data-table', null, h('tbody', null, KEY_HELP.map(([key, what]) => h('tr', null, h('th', { scope: 'row' }, h('kbd', null, key)), h('td', null, what)))))));

document.body.classList.toggle('noburger', noburger);
const root = document.getElementById('app');
root.classList.remove('app-loading');
header.el.append(banner);
setChildren(root, header.el, main, toasts, helpDialog, a11yTable);

// ---- routing -------------------------------------------------------------------

function routeFromHash() {
  const route = (location.hash || '').replace(/^#\/?/, '');
  return ROUTES.some(([r]) => r === route) ? route : 'live';
}

function showRoute() {
  const route = routeFromHash();
  app.setRoute(route);
  for (const [name, view] of Object.entries(views)) view.el.hidden = name !== route;
  for (const tab of tabList.querySelectorAll('a.tab')) {
    if (tab.dataset.route === route) tab.setAttribute('aria-current', 'page');
    else tab.removeAttribute('aria-current');
  }
  document.body.classList.remove('menu-open');
  for (const [r] of ROUTES) document.body.classList.toggle(`route-${r}`, r === route);
  // On Live the messages sit under the traces, in a place of their own.
  if (route === 'live') views.live.messageSlot.append(toasts);
  else if (toasts.parentNode !== root) root.insertBefore(toasts, helpDialog);
  document.title = `Kelvora · ${ROUTES.find(([r]) => r === route)[1]}`;
  views[route].onShow?.();
  views.live.plot.markDirty();
}
window.addEventListener('hashchange', showRoute);
showRoute();

// ---- messages --------------------------------------------------------------------

const toastList = new ToastList();
const toastEls = new Map(); // box (ToastEntry.slot) → element
function closeToast(slot) {
  const el = toastEls.get(slot);
  if (!el) return;
  clearTimeout(el.timer);
  el.remove();
  toastEls.delete(slot);
}
app.on('toast', (message) => {
  const entry = toastList.add(message);
  // An update of a message that no longer shows.
  if (!entry) return;
  const slot = entry.slot;
  for (const other of entry.ends) closeToast(other);
  closeToast(slot);
  const kind = entry.kind;
  const close = h('button.icon-btn', { type: 'button', 'aria-label': 'Dismiss' }, '✕');
  const el = h(`div.toast.toast-${kind}`, { role: kind === 'error' ? 'alert' : 'status', dataset: { count: String(entry.count), slot, sticky: String(entry.sticky) } },
    h('div.toast-text', null,
      h('strong', null, entry.title),
      entry.count > 1 ? h('span.toast-count', { title: `${entry.count} messages of this kind`, 'aria-label': `${entry.count} messages` }, `×${entry.count}`) : null,
      entry.detail ? h('div.toast-detail', null, entry.detail) : null,
      entry.earlier.length ? h('div.toast-earlier', null, `Before: ${entry.earlier.join('; ')}`) : null),
    close);
  const remove = () => {
    if (toastEls.get(slot) !== el) return;
    closeToast(slot);
    toastList.remove(slot);
  };
  close.addEventListener('click', remove);
  toastEls.set(slot, el);
  toasts.append(el);
  if (!entry.sticky) el.timer = setTimeout(remove, 4000);
});
// What a message said no longer holds (a search that ended): its box goes.
app.on('endToasts', (key) => {
  for (const slot of toastList.endGroup(key)) closeToast(slot);
});

let retryTimer = 0;
let everOnline = false;
// Built once: a button replaced on every tick could never be clicked.
const bannerText = h('span');
const retryButton = h('button.btn.btn-small', { type: 'button', onclick: () => connection.retryNow() }, 'Retry now');
setChildren(banner, bannerText, retryButton);
app.on('connection', ({ state, retryInMs, httpTried }) => {
  clearInterval(retryTimer);
  const offline = state !== 'online';
  document.body.classList.toggle('is-offline', offline && state !== 'connecting');
  main.inert = state !== 'online' && everOnline;
  if (state === 'online') {
    everOnline = true;
    banner.hidden = true;
    return;
  }
  const first = httpTried
    ? `The program does not answer at ${programAddress} — is it running?`
    : everOnline ? 'Connection to the program lost' : `No connection to the program at ${programAddress}`;
  if (state === 'connecting') {
    // An attempt is under way: no count-down standing at 0 s, and no second "Retry now".
    if (banner.hidden) return;
    setText(bannerText, `${first} — reconnecting…`);
    retryButton.hidden = true;
    return;
  }
  const until = Date.now() + retryInMs;
  const render = () => {
    const seconds = Math.ceil((until - Date.now()) / 1000);
    setText(bannerText, seconds > 0 ? `${first} — retrying in ${seconds} s` : `${first} — reconnecting…`);
    retryButton.hidden = seconds <= 0;
  };
  banner.hidden = false;
  render();
  retryTimer = setInterval(render, 250);
});

// ---- keyboard ------------------------------------------------------------------

helpDialog.addEventListener('click', (event) => {
  if (event.target === helpDialog) toggleHelp(false);
});

function toggleHelp(show = helpDialog.hidden) {
  helpDialog.hidden = !show;
  if (show) helpDialog.querySelector('button').focus();
}

document.addEventListener('keydown', (event) => {
  const action = keyAction(event, { route: app.route });
  if (!action) return;
  const live = views.live;
  // Offline Live cannot be pressed (inert): its keys do what its buttons do,
  // nothing; a marker key says why.
  if (main.inert && (TRACE_ACTIONS.has(action.type) || action.type === 'marker' || action.type === 'note')) {
    if (action.type === 'marker') live.marker(action.index, event.timeStamp);
    event.preventDefault();
    return;
  }
  switch (action.type) {
    case 'escape':
      if (!helpDialog.hidden) toggleHelp(false);
      header.hideConfirm();
      if (event.target === live.noteInput) live.noteInput.blur();
      return;
    case 'marker': live.marker(action.index, event.timeStamp); break;
    case 'note':
      if (app.route !== 'live') location.hash = '#/live';
      live.focusNote();
      break;
    case 'taller': live.stepScale(-1); break;
    case 'shorter': live.stepScale(1); break;
    case 'windowShorter': live.stepWindow(-1); break;
    case 'windowLonger': live.stepWindow(1); break;
    case 'pagePrev': live.page(-1); break;
    case 'pageNext': live.page(1); break;
    case 'autoscale': live.autoscaleOnce(); break;
    case 'freeze': live.toggleFreeze(); break;
    case 'record': header.onRecord(); break;
    case 'pause': header.onPause(); break;
    case 'help': toggleHelp(); break;
    default: return;
  }
  event.preventDefault();
});

// ---- drawing loop and slow refreshes ------------------------------------------

function frame(now) {
  requestAnimationFrame(frame);
  if (document.hidden) return;
  const route = app.route;
  if (route === 'live') {
    const t0 = performance.now();
    views.live.frame(now);
    window.kelvoraBench?.scripts.push(performance.now() - t0);
  }
  else if (route === 'spectrum') views.spectrum.frame(now);
  else if (route === 'devices') views.devices.frame(now);
}
requestAnimationFrame(frame);

onThemeChange(() => {
  views.live.plot.refreshTheme();
  views.spectrum.chartKey = '';
  views.spectrum.invalidate();
});

// The elapsed time turns with the trace axis' seconds (a 1 s timer would lag
// it by up to a second); the screen-reader summary changes once a second.
setInterval(() => header.tick(), 200);
setInterval(() => {
  const status = app.status;
  const names = status?.currentChannelsNames || [];
  const bci = app.bci || {};
  const last = app.markers[app.markers.length - 1];
  setChildren(a11yTable, h('table', null,
    h('caption', null, 'Current values'),
    h('tbody', null,
      names.map((n, i) => h('tr', null, h('th', null, `${n} quality`), h('td', null, `${status.quality?.[i] ?? '–'} %`))),
      Object.entries(bci).map(([k, v]) => h('tr', null, h('th', null, k), h('td', null, String(v)))),
      last ? h('tr', null, h('th', null, 'Last marker'), h('td', null, `${last.label}${last.recorded ? '' : ' (not recorded)'}`)) : null)));
}, 1000);

if (bench) startBench(app, bench);
else app.start();

// For tests and the window: the app object, read-only use.
window.kelvoraApp = app;
// For tests: where the marker labels went on the traces (CSS px).
window.kelvoraTraceLabels = () => views.live.plot.markerLabels || [];
// For tests: the trace plot (its scale, lanes and column cache), read-only use.
window.kelvoraTracePlot = () => views.live.plot;
// For tests: the spectrum chart's axis labels.
window.kelvoraSpectrumAxes = () => views.spectrum.chart?.axes.map((a) => a.label) || [];
