// The bridge's page: lists the device the bridge lends, opens it at the
// chosen baud rate, shows what the target sends in a terminal and sends what
// is typed. The bridge's protocol: one JSON object per WebSocket message;
// requests carry "action", replies "response" and "done" (in request
// order), notifications "action" and "params", unreadable requests get
// {"error": ...} instead of a reply.

const params = new URLSearchParams(location.search);
const token = params.get('token');
const tokenQuery = token === null ? '' : '?token=' + encodeURIComponent(token);

const $ = (id) => document.getElementById(id);
const deviceBox = $('device');
const baudBox = $('baud');
const openButton = $('open');
const closeButton = $('close');
const statusBox = $('status');

function showStatus(text, kind = '') {
  statusBox.textContent = text;
  statusBox.className = kind;
}

// The terminal library writes its colours and cell sizes into <style>
// elements, which the page's policy (default-src 'self') does not apply.
// The same rules are carried into constructed style sheets, which it does.
const carried = new Map();
function carryStyle(element) {
  let sheet = carried.get(element);
  if (!element.isConnected) {
    if (sheet) {
      carried.delete(element);
      document.adoptedStyleSheets = document.adoptedStyleSheets.filter((s) => s !== sheet);
    }
    return;
  }
  if (!sheet) {
    sheet = new CSSStyleSheet();
    carried.set(element, sheet);
    document.adoptedStyleSheets = [...document.adoptedStyleSheets, sheet];
  }
  sheet.replaceSync(element.textContent);
}
new MutationObserver((mutations) => {
  const touched = new Set();
  for (const m of mutations) {
    for (const node of [m.target, m.target.parentNode, ...m.addedNodes, ...m.removedNodes]) {
      if (node && node.nodeName === 'STYLE') touched.add(node);
    }
  }
  touched.forEach(carryStyle);
}).observe(document.documentElement, { childList: true, subtree: true, characterData: true });

const { Terminal } = await import('./xterm.mjs' + tokenQuery);
const term = new Terminal({ cursorBlink: true, fontSize: 14, scrollback: 5000 });
term.open($('terminal'));

// A token travels as a subprotocol when it can (the bridge selects it in its
// answer), otherwise in the address.
const tokenChars = /^[!#$%&'*+\-.^_`|~0-9A-Za-z]+$/;
let wsAddress = (location.protocol === 'https:' ? 'wss://' : 'ws://') + location.host + '/';
const protocols = [];
if (token !== null && tokenChars.test(token)) protocols.push('qrv.token.' + token);
else wsAddress += tokenQuery;
const ws = new WebSocket(wsAddress, protocols);

const waiting = []; // one resolver per request sent, in order
let deviceOpen = false;

function request(action, fields) {
  const message = fields === undefined ? { action } : { action, params: fields };
  return new Promise((resolve) => {
    waiting.push(resolve);
    ws.send(JSON.stringify(message));
  });
}

function setOpen(open) {
  deviceOpen = open;
  openButton.disabled = open;
  closeButton.disabled = !open;
  deviceBox.disabled = open;
  baudBox.disabled = open;
}

ws.addEventListener('message', (event) => {
  let m;
  try {
    m = JSON.parse(event.data);
  } catch {
    return;
  }
  if ('response' in m || 'error' in m) {
    const resolve = waiting.shift();
    if ('error' in m) showStatus('error: ' + m.error, 'failed');
    if (resolve) resolve(m);
  } else if (m.action === 'incoming_stream' && Array.isArray(m.params?.buff)) {
    term.write(Uint8Array.from(m.params.buff));
  }
});

ws.addEventListener('open', async () => {
  const reply = await request('info');
  const info = reply.info || {};
  deviceBox.replaceChildren(new Option(info.name, info.name));
  setOpen(false);
  showStatus(info.opened ? 'in use elsewhere' : 'closed');
});

ws.addEventListener('close', () => {
  setOpen(false);
  openButton.disabled = true;
  showStatus('disconnected', 'failed');
});

openButton.addEventListener('click', async () => {
  openButton.disabled = true;
  const reply = await request('open', { device: deviceBox.value, baudrate: Number(baudBox.value) });
  if (reply.done === true) {
    setOpen(true);
    showStatus('open', 'open');
    term.focus();
  } else {
    openButton.disabled = false;
    showStatus('refused', 'failed');
  }
});

closeButton.addEventListener('click', async () => {
  const reply = await request('close', { device: deviceBox.value });
  if (reply.done === true) {
    setOpen(false);
    showStatus('closed');
  }
});

const encoder = new TextEncoder();
function send(bytes) {
  if (deviceOpen && bytes.length > 0)
    request('write', { device: deviceBox.value, buff: Array.from(bytes) });
}
term.onData((text) => send(encoder.encode(text)));
term.onBinary((text) => send(Array.from(text, (c) => c.charCodeAt(0) & 0xff)));
