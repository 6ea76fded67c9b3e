// The daemon's browser UI. Every request goes to /gui/ with the session's
// token (read from token.html; a 404 there means the daemon asks for none)
// and an action name; replies are JSON read by "status", "value" and
// "error". The "events" long poll keeps the page current without reloading.
// Every name that comes from the daemon, a peer or the disk is put in as text
// (textContent or a Text node), never parsed as HTML; so is every text of a
// server the daemon asks (marketing messages, the update check's answer),
// whose addresses become links only when they are web addresses.
'use strict';

(() => {
  const state = {
    token: null,
    paused: false,
    folders: [],
    prefsFolder: null,
    removeFolder: null,
    madeSecret: '',
    foldersTimer: 0,
    // The folder whose peers the peers panel shows; null while it is closed.
    peersFolderId: null,
    notifications: [],
  };

  const byId = (id) => document.getElementById(id);

  // An element with attributes and children; strings become Text nodes.
  function el(tag, attributes, ...children) {
    const node = document.createElement(tag);
    for (const [name, value] of Object.entries(attributes || {})) {
      if (name === 'class') node.className = value;
      else if (name.startsWith('on')) node.addEventListener(name.slice(2), value);
      else node.setAttribute(name, value);
    }
    node.append(...children);
    return node;
  }

  function showMessage(text, kind) {
    const message = byId('message');
    message.textContent = text;
    message.className = 'message' + (text ? ' ' + (kind || 'info') : '');
  }

  class ActionError extends Error {}

  // --- Error words ----------------------------------------------------------

  // Sentences for the daemon's codes whose own text is only their SE_ name
  // (or "Unknown error N"), by number, with that name: what the user reads
  // in their place.
  const errorSentences = {
    1: ['SE_INVALID_PARAMETER', 'A value given to the daemon is not valid.'],
    2: ['SE_OPERATION_DENIED', 'The daemon does not allow this.'],
    3: ['SE_UNKNOWN_ERROR', 'Something went wrong; the daemon\u2019s log may say more.'],
    4: ['SE_UNMANAGED_FOLDER', 'This folder has no list of users to change.'],
    5: ['SE_NO_OWNER_PERMISSIONS', 'Only the owner of this folder may do this.'],
    6: ['SE_OPERATION_DELAYED', 'This will be done later.'],
    7: ['SE_MISSING_REQUIRED_PARAMETER', 'A value the daemon needs was not given.'],
    8: ['SE_INVALID_PARAMETER_VALUE', 'A value given to the daemon is out of range.'],
    9: ['SE_OBJECT_NOT_FOUND', 'The daemon has no such item; it may have gone meanwhile.'],
    10: ['SE_OBJECT_EXISTS', 'That item exists already.'],
    16: ['SE_OPERATION_ABORTED', 'The operation was stopped before it ended.'],
    23: ['SE_OPERATION_IS_QUEUED', 'This waits its turn and will be done.'],
    24: ['SE_RUNNING_OUT_OF_FREE_SPACE', 'The disk of this folder is running out of free space.'],
    25: ['SE_MASTER_FOLDER_ERROR', 'Linking your devices failed.'],
    27: ['SE_RELAY_CONNECTION_ONLY', 'The peers are reached only through a relay server, which is slower.'],
    28: ['SE_NO_ONLINE_PEERS', 'No peer of this folder is online.'],
    32: ['SE_SHUTTING_DOWN', 'The daemon is shutting down.'],
    34: ['SE_SCRIPT_STDERR', 'A script of this folder wrote errors.'],
    107: [
      'SE_FS_INVALID_MUTEX_FILE', 'The folder\u2019s lock file cannot be used; another program may hold it.'
    ],
    111: ['SE_FS_ACCESS_REVOKED', 'Your access to this folder was taken away.'],
    112: ['SE_FS_LOCKED_FILES', 'Some files are locked by other programs and wait until they are free.'],
    114: ['SE_FS_FILE_WAS_MODIFIED', 'A file changed while it was read; it is read again.'],
    115: ['SE_FS_INVALIDATED_FILE', 'A file was found damaged and is fetched again.'],
    116: ['SE_FS_CANNOT_READ_ACL', 'The permissions of a file cannot be read.'],
    117: ['SE_FS_CANNOT_SET_MODIFICATION_TIME', 'The modification time of a file cannot be set.'],
    118: ['SE_FS_INVALID_FILENAME', 'A file\u2019s name cannot be used on this system.'],
    119: ['SE_FS_TOO_BIG_FILE', 'A file is too large for the file system of this folder.'],
    120: ['SE_FS_FILE_PERMISSIONS_ERROR', 'The daemon may not read or write a file of this folder.'],
    123: [
      'SE_FS_TOO_MANY_SUBSCRIPTIONS', 'The system has no more file watchers; changes show at the next rescan.'
    ],
    124: ['SE_FS_CONFLICT_FILENAME', 'Two files have names that differ only in case; one was renamed.'],
    205: ['SE_SM_NO_IDENTITY', 'This device has no identity yet, which linking devices needs.'],
    206: ['SE_SM_PARENT_NESTED_FOLDER', 'A folder inside this one is synced already.'],
    207: ['SE_SM_NOT_INITIALIZED', 'The daemon is still starting; try again in a moment.'],
    209: ['SE_SM_INVALID_IDENTITY', 'The identity given is not valid.'],
    301: ['SE_MC_INVALID_MESSAGE', 'A message from the management console could not be read.'],
    302: ['SE_MC_INVALID_HASH', 'A message from the management console failed its check.'],
    303: ['SE_MC_INVALID_OR_MISSING_PARAMETER', 'The management console sent a wrong or missing value.'],
    304: ['SE_MC_DICTIONARY_CREATION_ERROR', 'A message for the management console could not be made.'],
    305: ['SE_MC_FILE_ENTRY_CREATION_ERROR', 'A file the management console named could not be recorded.'],
    306: ['SE_MC_BAD_SIGNATURE', 'A message from the management console has a wrong signature.'],
    307: [
      'SE_MC_HASH_CHANGED_DURING_MERGE', 'The folder changed while its list was merged; it is merged again.'
    ],
    308: ['SE_MC_INVALID_ACL', 'The permissions the management console sent are not valid.'],
    406: ['SE_SD_FILE_DOESNT_HAVE_ONLINE_COPIES', 'No online device holds a copy of this file.'],
    407: ['SE_SD_SS_FOLDER_IS_DISABLED', 'The folder is turned off.'],
    408: ['SE_SD_SS_FOLDER_IS_PAUSED', 'The folder is paused.'],
    409: ['SE_SD_SS_FOLDER_IS_SYNCING', 'The folder is syncing; try again once it is done.'],
    410: ['SE_SD_SS_UNKNOWN_PLACEHOLDER', 'A placeholder file is not known to the folder.'],
    411: ['SE_SD_SS_INCORRECT_PLACEHOLDER', 'A placeholder file is damaged.'],
    502: ['SE_WU_PASSWORD_MISMATCH', 'The password is wrong.'],
    503: ['SE_WU_PASSWORD_EMPTY', 'Choose a password; it may not be empty.'],
    504: ['SE_WU_MISSING_USERNAME', 'Choose a user name.'],
    505: ['SE_WU_TOO_MANY_CONNECTIONS', 'Too many pages are open on this daemon; close one.'],
    506: ['SE_WU_CONNECTION_NOT_INITIALIZED', 'The page\u2019s session is not ready yet; reload the page.'],
    601: ['SE_MF_ALREADY_EXISTS', 'This device links your devices already.'],
    603:
        ['SE_MF_INCOMPATIBLE_DEVICE', 'The other device runs a version that cannot be linked with this one.'],
    801: ['SE_SL_UNSUPPORTED_VERSION', 'The link was made by a newer version; update this device.'],
    32769: ['SE_TRACKER_NOT_RESPONDING', 'The tracker server does not answer.'],
    32770: ['SE_TRACKER_CONNECTION_CLOSED', 'The tracker server closed the connection.'],
    32771: ['SE_NET_TUNNEL_COMPRESSION_MISCONFIG', 'The two devices disagree on compression.'],
    32772: ['SE_NET_TIMEOUT', 'The peer stopped answering.'],
    32773: ['SE_NET_TCP_ERROR', 'The TCP connection to the peer failed.'],
    32774: ['SE_NET_UTP_ERROR', 'The uTP connection to the peer failed.'],
    32775: ['SE_NET_UTP2_ERROR', 'The uTP connection to the peer failed.'],
    32776: ['SE_NET_COMPRESSION_ERROR', 'Data from the peer could not be unpacked.'],
    32777: ['SE_NET_STREAM_ERROR', 'The connection to the peer broke.'],
    32780: ['SE_NET_REQUEST_RESTART', 'The peer asked to connect again.'],
    32781: ['SE_NET_RESTART', 'The connection to the peer is made again.'],
    32782: ['SE_ENC_UNKNOWN_ERROR', 'The encrypted connection to the peer failed.'],
    32783: ['SE_ENC_FORBIDDEN_BY_REMOTE', 'The peer refused the encrypted connection.'],
    32784: ['SE_ENC_PEER_VERIFY_ERROR', 'The peer could not be verified.'],
    32785: ['SE_ENC_NEGOTIATION_ERROR', 'The devices could not agree on encryption.'],
    32786: ['SE_ENC_FATAL_ERROR', 'The encrypted connection to the peer failed.'],
    32787: ['SE_ENC_SRP_ERROR', 'The peer does not know this folder\u2019s secret.'],
    32788: ['SE_ENC_TLS_ERROR', 'The TLS connection to the peer failed.'],
    32789: ['SE_HTTP_API_INIT_ERROR', 'The API could not start; its port may be taken.'],
    32790: ['SE_HTTP_UI_INIT_ERROR', 'The web UI could not start; its port may be taken.'],
    32791: ['SE_HTTP_CLIENT_ERROR', 'A request to a server failed.'],
    32792: ['SE_HTTP_CLIENT_INCOMPLETE_HEADER', 'A server\u2019s answer ended too soon.'],
    32793: ['SE_HTTP_CLIENT_INCOMPLETE_BODY', 'A server\u2019s answer ended too soon.'],
    32794: ['SE_NET_UTP3_ERROR', 'The uTP connection to the peer failed.'],
  };
  const errorCodesByName =
      new Map(Object.entries(errorSentences).map(([code, [name]]) => [name, Number(code)]));

  // The sentence for a code, by its number or its SE_ name; a failure that
  // names no reason (no code, or SE_NO_ERROR) says so in words.
  function codeSentence(code) {
    const number =
        typeof code === 'string' && errorCodesByName.has(code) ? errorCodesByName.get(code) : Number(code);
    if (errorSentences[number]) return errorSentences[number][1];
    if (!number) return 'It failed, and the daemon gave no reason.';
    return 'It failed with error ' + number + '.';
  }

  // A text of the daemon's that only names its code: none, the SE_ name,
  // or "Unknown error N".
  const namesOnly = (text) =>
      typeof text !== 'string' || /^\s*(SE_[A-Z0-9_]+|Unknown error -?\d+)?\s*$/.test(text);

  // What the user reads for a failure: the first of the daemon's texts for
  // the code that has words, with any SE_ name inside it put in words; else
  // the sentence for the code, or for the name a text gives.
  function errorWords(code, ...texts) {
    const worded = texts.find((text) => !namesOnly(text));
    if (worded !== undefined) {
      return worded.replace(/\bSE_[A-Z0-9_]+\b/g, (name) => codeSentence(name).replace(/\.$/, ''));
    }
    const name = texts.map((text) => (typeof text === 'string' ? text.trim() : ''))
                     .find((text) => errorCodesByName.has(text));
    return codeSentence(name || code);
  }

  // --- Requests -----------------------------------------------------------

  async function fetchToken() {
    const response = await fetch('/gui/token.html', { cache: 'no-store', credentials: 'same-origin' });
    if (response.status === 404) {
      state.token = null;
      return;
    }
    if (!response.ok) throw new ActionError('The token page answered ' + response.status);
    const page = new DOMParser().parseFromString(await response.text(), 'text/html');
    const holder = page.getElementById('token');
    if (!holder) throw new ActionError('The token page holds no token');
    state.token = holder.textContent;
  }

  function actionUrl(action, params) {
    const parts = [];
    if (state.token !== null) parts.push('token=' + encodeURIComponent(state.token));
    parts.push('action=' + encodeURIComponent(action));
    for (const [name, value] of Object.entries(params || {})) {
      if (value === undefined || value === null) continue;
      parts.push(encodeURIComponent(name) + '=' + encodeURIComponent(String(value)));
    }
    return '/gui/?' + parts.join('&');
  }

  // The status and text of an action's reply. A token the daemon no longer
  // takes (a new session) is fetched again once.
  async function fetchAction(action, params, retried) {
    const response = await fetch(actionUrl(action, params), { cache: 'no-store', credentials: 'same-origin' });
    const text = await response.text();
    if (response.status === 400 && text.endsWith('invalid request') && !retried) {
      await fetchToken();
      return fetchAction(action, params, true);
    }
    return { status: response.status, text };
  }

  // The status and parsed body of an action's reply.
  async function request(action, params) {
    const { status, text } = await fetchAction(action, params);
    try {
      return { status, reply: JSON.parse(text) };
    } catch (error) {
      throw new ActionError(action + ': the daemon answered ' + status);
    }
  }

  // The reply of an action; throws ActionError with the daemon's text when
  // the action is refused.
  async function api(action, params) {
    const { status, reply } = await request(action, params);
    if (typeof reply.error === 'string') throw new ActionError(errorWords(0, reply.error));
    if (status !== 200) throw new ActionError(action + ': the daemon answered ' + status);
    return reply;
  }

  // Runs an action of a button or form; a refusal is shown, not thrown.
  async function run(work) {
    try {
      await work();
    } catch (error) {
      showMessage(error instanceof ActionError ? error.message : String(error), 'error');
    }
  }

  const flag = (value) => (value ? 'true' : 'false');

  // --- Screens ------------------------------------------------------------

  const screens = ['loading', 'firstrun', 'folders', 'add', 'remove', 'prefs', 'devices', 'settings', 'log',
    'notifications', 'feedback'];

  function show(screen) {
    for (const name of screens) byId('screen-' + name).hidden = name !== screen;
    document.body.dataset.screen = screen;
  }

  function showFolders() {
    show('folders');
    run(refreshFolders);
  }

  // --- Addresses a server gave ---------------------------------------------

  // An address the page may link to: http:// and https:// only, so that an
  // address a server gave ("javascript:", "data:", ...) is never followed.
  const isWebAddress = (address) => typeof address === 'string' && /^https?:\/\//.test(address);

  function setLink(id, address) {
    if (isWebAddress(address)) byId(id).setAttribute('href', address);
  }

  // A link to a server's address opened in a new tab, or the address as
  // text when it is no web address.
  function linkOrText(address, label, className) {
    const classes = className ? ' ' + className : '';
    if (!isWebAddress(address)) return el('span', { class: 'plain-address' + classes }, address);
    return el('a', { href: address, target: '_blank', rel: 'noopener noreferrer', class: classes.trim() },
      label || address);
  }

  // --- First run ----------------------------------------------------------

  // A daemon whose credentials are set already (its configuration file
  // gives them, and this browser signed in with them) is only agreed with:
  // new credentials would need the old password, which this screen does not
  // ask for.
  function showFirstRun(terms) {
    const choose = terms.passwordset !== true;
    byId('firstrun-credentials').hidden = !choose;
    byId('firstrun-username').required = choose;
    setLink('firstrun-eula', terms.eulaurl);
    setLink('firstrun-tos', terms.tosurl);
    setLink('firstrun-privacy', terms.privacypolicyurl);
    show('firstrun');
  }

  byId('firstrun-form').addEventListener('submit', (event) => {
    event.preventDefault();
    run(async () => {
      const params = { value: 'true' };
      if (!byId('firstrun-credentials').hidden) {
        const password = byId('firstrun-password').value;
        if (password !== byId('firstrun-password2').value) {
          showMessage('The two passwords differ.', 'error');
          return;
        }
        params.username = byId('firstrun-username').value;
        params.newpwd = password;
      }
      const reply = await api('setlicenseagreed', params);
      if (reply.value && reply.value.error) {
        showMessage(errorWords(reply.value.error, reply.value.message), 'error');
        return;
      }
      // From now on the daemon asks the browser for the new credentials.
      location.reload();
    });
  });

  byId('firstrun-decline').addEventListener('click', () =>
    run(async () => {
      await api('setlicenseagreed', { value: 'false' }).catch((error) => showMessage(error.message, 'error'));
      show('loading');
      showMessage('You declined the user terms; the daemon stops.', 'error');
    }));

  // --- Header: device name and pause ----------------------------------------

  function showPause(paused) {
    state.paused = paused;
    const badge = byId('pause-state');
    badge.hidden = false;
    badge.textContent = paused ? 'Paused' : 'Syncing';
    badge.classList.toggle('paused', paused);
    byId('pause-button').textContent = paused ? 'Resume' : 'Pause';
  }

  async function refreshPause() {
    const reply = await api('pause');
    showPause(reply.value.sources.length > 0);
  }

  async function refreshSettings() {
    const reply = await api('settings');
    byId('device-name').textContent = reply.value.devicename;
    return reply.value;
  }

  byId('pause-button').addEventListener('click', () =>
    run(async () => {
      const pausing = !state.paused;
      await api('setpause', { value: flag(pausing) });
      showPause(pausing);
    }));

  // --- Folder list --------------------------------------------------------

  function formatBytes(count) {
    const units = ['B', 'kB', 'MB', 'GB', 'TB'];
    let value = Number(count) || 0;
    let unit = 0;
    while (value >= 1024 && unit < units.length - 1) {
      value /= 1024;
      unit += 1;
    }
    return (unit === 0 ? String(value) : value.toFixed(1)) + ' ' + units[unit];
  }

  // --- Folder errors ------------------------------------------------------

  // One list item per folder error: for an error about a file, its path and
  // the cause (the system's text when the daemon knows it) with the error's
  // own text below; else that text alone.
  function folderErrorItems(folder) {
    return (folder.errors || []).map((error) => {
      const data = error.data || {};
      const text = errorWords(data.error, data.message, data.description);
      if (!data.path) return el('li', { class: 'folder-error' }, text);
      return el('li', { class: 'folder-error', 'data-path': data.path },
        el('span', { class: 'error-path' }, data.path), ': ',
        el('span', { class: 'error-cause' }, data.system_error_str || text),
        data.system_error_str ? el('span', { class: 'error-text' }, text) : '');
    });
  }

  // The status of a folder in error: the text of its newest error's code.
  function errorStatus(folder) {
    const errors = folder.errors || [];
    const newest = errors.length > 0 ? errors[errors.length - 1].data || {} : {};
    return 'Error: ' +
        errorWords(newest.error === undefined ? folder.error : newest.error, newest.description);
  }

  function folderStatus(folder) {
    if (folder.error) return errorStatus(folder);
    if (folder.paused) return 'Paused';
    if (folder.stopped) return 'Stopped';
    if (folder.rescanning) return 'Rescanning';
    if (folder.indexing) return 'Indexing';
    if (folder.onlinepeerscount === 0) return 'No peers online';
    return folder.down_status >= 100 ? 'Up to date' : 'Syncing';
  }

  // The share of the bytes the folder wants that is on this disk
  // ("ondisk_size": whole files and the pieces of those still coming), in
  // tenths of a percent rounded down, so that a folder lacking anything never
  // reads 100 %. What it wants is what it holds whole ("local_size") and what
  // it still fetches ("queue_download_size"): in selective sync, the files
  // left unselected are not wanted; a record without them counts every file
  // the folder knows of ("size"). A folder that wants nothing lacks nothing.
  function presentPercent(folder) {
    const counted = folder.local_size !== undefined && folder.queue_download_size !== undefined;
    const announced = counted ? (Number(folder.local_size) || 0) + (Number(folder.queue_download_size) || 0) :
                                Number(folder.size) || 0;
    if (announced <= 0) return 100;
    const present = Math.min(Math.max(Number(folder.ondisk_size) || 0, 0), announced);
    return Math.floor((present * 1000) / announced) / 10;
  }

  function formatPercent(percent) { return (percent >= 100 ? '100' : percent.toFixed(1)) + ' %'; }

  // The speeds of a folder and those of its peers come from one source, the
  // tunnels that carry the folder's data, in the same reply: the folder's is
  // the sum of its peers'.
  function speedCell(className, down, up) {
    return el(
        'td', {class: className, 'data-down': String(Number(down) || 0), 'data-up': String(Number(up) || 0)},
        '\u2193 ' + formatBytes(down) + '/s \u2191 ' + formatBytes(up) + '/s');
  }

  function folderRow(folder) {
    const peers = el('ul', { class: 'peers' });
    for (const peer of folder.peers || []) {
      peers.append(el('li', {
        class: 'peer' + (peer.isonline ? ' online' : ''),
        'data-online': flag(peer.isonline),
        title: peer.id || '',
      }, peer.name, peer.isonline ? ' (online)' : ' (offline)'));
    }
    const errors = el('ul', { class: 'errors' }, ...folderErrorItems(folder));
    for (const peer of folder.peers || []) {
      if (peer.error) errors.append(el('li', {}, peer.name, ': ', errorWords(peer.error, peer.error_str)));
    }
    return el(
        'tr', {'data-folderid': folder.folderid},
        el('td', {}, el('span', {class: 'folder-name'}, folder.name),
           el('span', {class: 'folder-path'}, folder.path)),
        el('td', {class: 'folder-status'}, folderStatus(folder)),
        el('td', {class: 'folder-progress'}, formatPercent(presentPercent(folder))),
        speedCell('folder-speed', folder.down_speed, folder.up_speed), folderTotalsCell(folder),
        el('td', {}, peers), el('td', {}, errors),
        el('td', {class: 'folder-actions'},
           el('button', {type: 'button', class: 'folder-prefs', onclick: () => openPrefs(folder)},
              'Preferences'),
           ' ',
           el('button',
              {type: 'button', class: 'folder-rescan', onclick: () => run(() => rescanFolder(folder))},
              'Rescan'),
           ' ',
           el('button', {type: 'button', class: 'folder-peers', onclick: () => run(() => openPeers(folder))},
              'Peers'),
           ' ',
           el('button', {type: 'button', class: 'folder-remove', onclick: () => openRemove(folder)},
              'Remove')));
  }

  function renderFolders() {
    const body = byId('folders-body');
    if (state.folders.length === 0) {
      body.replaceChildren(el('tr', { class: 'empty' }, el('td', { colspan: '8' }, 'No folders yet.')));
      return;
    }
    body.replaceChildren(...state.folders.map(folderRow));
  }

  async function refreshFolders() {
    const reply = await api('getsyncfolders');
    state.folders = reply.folders || [];
    renderFolders();
    await refreshTraffic();
  }

  // --- Rescan -----------------------------------------------------------------

  // The daemon answers at once and scans in the background; the row says
  // "Rescanning" while it does.
  async function rescanFolder(folder) {
    await api('rescanfolder', { id: folder.folderid });
    showMessage('A rescan of ' + folder.name + ' has started.', 'info');
    await refreshFolders();
  }

  // --- Traffic: totals and the peers panel -------------------------------------

  // The bytes a folder received and sent in all, kept across restarts.
  function folderTotalsCell(folder) {
    const down = Number(folder.down_transferred) || 0;
    const up = Number(folder.up_transferred) || 0;
    return el('td', { class: 'folder-totals', 'data-down': String(down), 'data-up': String(up) },
      '\u2193 ' + formatBytes(down) + ' \u2191 ' + formatBytes(up));
  }

  function renderTotals(stats) {
    const total = stats.total_transferred || {};
    const session = stats.transferred || {};
    const line = byId('totals');
    line.dataset.down = String(Number(total.down) || 0);
    line.dataset.up = String(Number(total.up) || 0);
    line.textContent = 'This device has downloaded ' + formatBytes(total.down) + ' and uploaded ' +
      formatBytes(total.up) + ' in all; since it started, ' + formatBytes(session.down) + ' and ' +
      formatBytes(session.up) + '.';
    line.hidden = false;
  }

  // The daemon's names of the tunnel kinds, by the code "connection_type"
  // gives; "local" is a peer on the local network.
  const transportNames = {
    1: 'Relay', 2: 'TCP', 3: 'uTP', 4: 'uTP2', 5: 'uTP3', 6: 'uTP2, local', 7: 'uTP, local', 8: 'TCP, local',
    9: 'uTP2, local', 10: 'uTP3, local', 11: 'In-process',
  };

  // Peer ids come as hexadecimal in the folder list and as Base32 in the
  // peer statistics.
  function base32ToHex(text) {
    const alphabet = 'ABCDEFGHIJKLMNOPQRSTUVWXYZ234567';
    let bits = 0;
    let value = 0;
    let hex = '';
    for (const symbol of String(text).toUpperCase()) {
      const digit = alphabet.indexOf(symbol);
      if (digit < 0) return '';
      value = ((value << 5) | digit) & 0xfff;
      bits += 5;
      if (bits >= 8) {
        bits -= 8;
        hex += ((value >> bits) & 0xff).toString(16).padStart(2, '0');
      }
    }
    return hex.toUpperCase();
  }

  function peerTransport(peer, stat) {
    if (!peer.isonline) return '\u2014';
    const type = stat ? stat.connection_type : peer.connection_type;
    return transportNames[type] || (peer.direct ? 'Direct' : 'Relay');
  }

  // A peer's speeds are those of the folder's record, measured as the
  // folder's own are; the peer statistics, counted over another span, give
  // only the tunnel's kind.
  function peerRow(peer, stat) {
    const seen = peer.isonline ? 'now' :
      peer.lastseentime ? new Date(peer.lastseentime * 1000).toLocaleString() : 'never';
    const rate = (bytes) => (peer.isonline ? formatBytes(bytes) + '/s' : '\u2014');
    return el(
        'tr', {
          class: 'peer-row',
          'data-online': flag(peer.isonline),
          'data-exchanging': flag(Boolean(stat)),
          title: peer.id || '',
        },
        el('td', {class: 'peer-name'}, peer.name),
        el('td', {class: 'peer-state'}, peer.isonline ? 'Online' : 'Offline'),
        el('td', {class: 'peer-address'}, peer.address || '\u2014'),
        el('td', {class: 'peer-transport'}, peerTransport(peer, stat)),
        el('td', {class: 'peer-down', 'data-speed': String(Number(peer.down_speed) || 0)},
           rate(peer.down_speed)),
        el('td', {class: 'peer-up', 'data-speed': String(Number(peer.up_speed) || 0)}, rate(peer.up_speed)),
        el('td', {class: 'peer-downdiff'}, formatBytes(peer.downdiff)),
        el('td', {class: 'peer-updiff'}, formatBytes(peer.updiff)), el('td', {class: 'peer-seen'}, seen));
  }

  // The peers of the folder from its description, with the tunnel and speeds
  // of those the peer statistics list (the ones exchanging data).
  function renderPeers(stats) {
    const panel = byId('peers-panel');
    const folder = state.folders.find((f) => f.folderid === state.peersFolderId);
    if (!folder) {
      state.peersFolderId = null;
      panel.hidden = true;
      return;
    }
    const mine = stats.filter((stat) => stat.transfer_id === folder.folderid);
    const statOf = (peer) => mine.find((stat) => base32ToHex(stat.id) === String(peer.id).toUpperCase());
    byId('peers-folder-name').textContent = folder.name;
    panel.dataset.folderid = folder.folderid;
    const rows = (folder.peers || []).map((peer) => peerRow(peer, statOf(peer)));
    if (rows.length === 0) rows.push(el('tr', { class: 'empty' }, el('td', { colspan: '9' }, 'No peers known yet.')));
    byId('peers-body').replaceChildren(...rows);
    panel.hidden = false;
  }

  async function refreshTraffic() {
    const [session, peers] = await Promise.all([
      api('getsessionstats'),
      state.peersFolderId === null ? Promise.resolve({ value: [] }) : api('getpeersstat'),
    ]);
    renderTotals(session.value || {});
    renderPeers(Array.isArray(peers.value) ? peers.value : []);
  }

  async function openPeers(folder) {
    state.peersFolderId = folder.folderid;
    await refreshTraffic();
  }

  byId('peers-close').addEventListener('click', () => {
    state.peersFolderId = null;
    byId('peers-panel').hidden = true;
  });

  // --- Log ------------------------------------------------------------------

  // The daemon's latest log lines (its ring of recent lines, oldest first),
  // asked for when the screen opens and on Refresh.
  async function refreshLog() {
    const { status, text } = await fetchAction('downloadlog');
    if (status !== 200) throw new ActionError('downloadlog: the daemon answered ' + status);
    const lines = text.split('\n');
    if (lines.length > 0 && lines[lines.length - 1] === '') lines.pop();
    const shown = byId('log-lines');
    shown.textContent = lines.join('\n');
    shown.scrollTop = shown.scrollHeight;
    byId('log-summary').textContent = lines.length + ' lines, the newest last; fetched at ' +
      new Date().toLocaleTimeString() + '.';
    byId('log-download').setAttribute('href', actionUrl('downloadlog'));
  }

  async function openLog() {
    show('log');
    await refreshLog();
  }

  byId('log-refresh').addEventListener('click', () => run(refreshLog));

  // --- Notifications --------------------------------------------------------

  // A feedback report's states: being prepared, being sent, sent, failed.
  const reportStates = {
    1: 'Your feedback report is being prepared',
    2: 'Your feedback report is being sent',
    3: 'Your feedback report was sent. Thank you.',
    4: 'Your feedback report could not be sent.',
  };

  const accessNames = { 2: 'read-only access', 3: 'read and write access', 4: 'ownership' };

  function reportText(data) {
    const text = reportStates[data.state] || 'Your feedback report is in state ' + data.state + '.';
    return data.progress === undefined ? text : text + ' (' + data.progress + ' %)';
  }

  function accessText(data) {
    const folder = data.foldername || 'a folder';
    if (data.newaccess === 1) return 'Your access to ' + folder + ' was revoked.';
    const access = accessNames[data.newaccess] || 'new access';
    if (data.authorname) return data.authorname + ' gave you ' + access + ' to ' + folder + '.';
    return 'You now have ' + access + ' to ' + folder + '.';
  }

  // What a notification says, from its dictionary: the texts it carries
  // (a marketing message's title, text and action; a hint's or a low disk's
  // text), else a sentence made of its fields. Null for one that carries no
  // data: the daemon lists kinds of which it shows nothing.
  function notificationContent(notification) {
    const data = notification.data;
    if (!data || typeof data !== 'object') return null;
    switch (notification.type) {
      case 'feedback':
        return { text: reportText(data), lasting: data.state === 1 || data.state === 2 };
      case 'acl':
        return { text: accessText(data) };
      case 'promo_md_local':
        return { text: 'Link your other devices to keep your folders on all of them.' };
      default:
        if (typeof data.text !== 'string' || data.text === '') return null;
        return { title: data.title, text: data.text, action: data.action, button: data.button };
    }
  }

  function notificationItem(notification, content) {
    const body = el('div', { class: 'notification-body' });
    if (content.title) body.append(el('span', { class: 'notification-title' }, content.title));
    body.append(el('span', { class: 'notification-text' }, content.text));
    if (content.action) {
      body.append(el('span', { class: 'notification-action' },
        linkOrText(content.action, content.button, 'notification-link')));
    }
    if (notification.date) {
      body.append(el('span', { class: 'notification-date' }, new Date(notification.date * 1000).toLocaleString()));
    }
    const item = el('li', { class: 'notification', 'data-id': notification.id, 'data-type': notification.type }, body);
    // A report still in progress is no notification of the store yet: there
    // is nothing to dismiss until it ends.
    if (!content.lasting) {
      item.append(el('button', {
        type: 'button', class: 'notification-dismiss', onclick: () => run(() => dismissNotification(notification)),
      }, 'Dismiss'));
    }
    return item;
  }

  function renderNotifications() {
    const items = [];
    for (const notification of state.notifications) {
      const content = notificationContent(notification);
      if (content) items.push(notificationItem(notification, content));
    }
    const count = byId('notifications-count');
    count.textContent = String(items.length);
    count.hidden = items.length === 0;
    if (items.length === 0) items.push(el('li', { class: 'empty' }, 'No notifications.'));
    byId('notifications-list').replaceChildren(...items);
  }

  // Asked at the start, when the screen opens and whenever the daemon says
  // one came or changed (event 38).
  async function refreshNotifications() {
    const reply = await api('getnotifications');
    state.notifications = Array.isArray(reply.value) ? reply.value : [];
    renderNotifications();
  }

  // An id the daemon no longer has is refused with its text under "error".
  async function dismissNotification(notification) {
    await api('deletenotification', { id: notification.id });
    await refreshNotifications();
  }

  async function openNotifications() {
    show('notifications');
    await refreshNotifications();
  }

  // --- Feedback ---------------------------------------------------------------

  function resetFeedback() {
    byId('feedback-form').reset();
    byId('feedback-email').disabled = false;
    byId('feedback-email').required = true;
  }

  // An anonymous report carries no e-mail address.
  byId('feedback-anonymous').addEventListener('change', () => {
    const anonymous = byId('feedback-anonymous').checked;
    byId('feedback-email').disabled = anonymous;
    byId('feedback-email').required = !anonymous;
  });

  // The daemon starts the report and answers at once; its progress shows
  // among the notifications.
  byId('feedback-form').addEventListener('submit', (event) => {
    event.preventDefault();
    run(async () => {
      const anonymous = byId('feedback-anonymous').checked;
      await api('sendfeedback', {
        email: anonymous ? '' : byId('feedback-email').value.trim(),
        issue: byId('feedback-issue').value,
        feedback: byId('feedback-text').value,
        sendlogs: flag(byId('feedback-sendlogs').checked),
        anonymous: flag(anonymous),
      });
      resetFeedback();
      showMessage('Your feedback report was started; its progress shows under Notifications.', 'info');
      await openNotifications();
    });
  });

  // --- New version ----------------------------------------------------------

  // The note of the update check's answer, shown once it names a version
  // (the daemon says 0 until one came): its message and where to get it.
  async function refreshNewVersion() {
    const reply = await api('checknewversion');
    const version = reply.version || {};
    const note = byId('new-version');
    if (!(Number(version.version) > 0)) {
      note.hidden = true;
      return;
    }
    note.dataset.version = String(version.version);
    byId('new-version-message').textContent = version.message || '';
    const url = typeof version.url === 'string' ? version.url : '';
    byId('new-version-download').replaceChildren(...(url === '' ? [] : isWebAddress(url) ?
      [linkOrText(url, 'Download it', 'new-version-link')] :
      ['Download it from ', linkOrText(url)]));
    note.hidden = false;
  }

  // The list of speeds and progress is asked again every two seconds while
  // it shows; a failure waits for the next round.
  function scheduleFolders() {
    clearTimeout(state.foldersTimer);
    state.foldersTimer = setTimeout(async () => {
      if (document.body.dataset.screen === 'folders') await refreshFolders().catch(() => {});
      scheduleFolders();
    }, 2000);
  }

  // --- Events -------------------------------------------------------------

  function applyEvent(event) {
    let payload = null;
    if (event.value) {
      try {
        payload = JSON.parse(event.value);
      } catch (error) {
        payload = null;
      }
    }
    if (event.id === 3 && payload) showPause(payload.value === true);
    if (event.id === 12 && payload && typeof payload.value === 'string') {
      showMessage(errorWords(0, payload.value), 'error');
    }
    if (event.id === 56 && payload && typeof payload.value === 'string') {
      byId('device-name').textContent = payload.value;
    }
    if (event.id === 38) run(refreshNotifications);
    if (event.id === 61) run(refreshNewVersion);
  }

  // One long poll after the other. The daemon answers 506 while the session
  // cookie is not yet held (the next poll carries it), and 500 to the oldest
  // of too many polls of one session.
  async function pollEvents() {
    for (;;) {
      let wait = 0;
      try {
        const { reply } = await request('events');
        if (Array.isArray(reply.value)) {
          for (const event of reply.value) applyEvent(event);
          if (document.body.dataset.screen === 'folders') await refreshFolders();
        } else {
          wait = 250;
        }
      } catch (error) {
        wait = 2000;
      }
      if (wait) await new Promise((resolve) => setTimeout(resolve, wait));
    }
  }

  // --- Add ------------------------------------------------------------------

  function resetAdd() {
    byId('add-form').reset();
    byId('add-force').hidden = true;
    byId('add-dirs').replaceChildren();
    state.madeSecret = '';
  }

  async function browse(dir) {
    const reply = await api('getdir', { dir });
    if (reply.error) {
      showMessage(errorWords(reply.error, reply.message), 'error');
      return;
    }
    const list = byId('add-dirs');
    list.replaceChildren();
    for (const entry of reply.folders || []) {
      const path = entry.replace(/\/{2,}/g, '/');
      const name = path.slice(path.lastIndexOf('/') + 1);
      list.append(el('li', {}, el('button', {
        type: 'button',
        onclick: () => {
          byId('add-path').value = path;
          run(() => browse(path));
        },
      }, name)));
    }
  }

  async function makeSecret() {
    const reply = await api('secret');
    state.madeSecret = reply.value.secret;
    byId('add-made-secret').value = reply.value.secret;
    byId('add-made-readonly').value = reply.value.readonlysecret || '';
    byId('add-kind-made').checked = true;
  }

  byId('add-browse').addEventListener('click', () => run(() => browse(byId('add-path').value || '/')));
  byId('add-make-secret').addEventListener('click', () => run(makeSecret));
  byId('add-suggest').addEventListener('click', () =>
    run(async () => {
      const reply = await api('getsuggestedpath', { foldername: byId('add-name').value });
      if (reply.error)
        showMessage(errorWords(reply.error, reply.message), 'error');
      else byId('add-path').value = reply.path;
    }));

  // The daemon's codes for a path that already holds files (read/write and
  // read-only secrets): the user may add the folder anyway.
  const notEmptyCodes = [105, 106];
  // A folder in cloud storage cannot be looked into before it is added: the
  // daemon refuses it as a folder it may not write to (101) until the user
  // adds it anyway.
  const cloudUnlistedCode = 101;
  const cloudAddAdvice =
      ' A folder in cloud storage cannot be looked into before it is added: choose \u201cAdd anyway\u201d.';

  async function addFolder(force) {
    byId('add-force').hidden = true;
    const typed = byId('add-kind-typed').checked;
    if (!typed && !state.madeSecret) await makeSecret();
    const secret = typed ? byId('add-secret').value.trim() : state.madeSecret;
    if (!secret) {
      showMessage('Type the folder\u2019s secret.', 'error');
      return;
    }
    const params = { path: byId('add-path').value, secret };
    if (force) params.force = 'true';
    const reply = await api('addsyncfolder', params);
    if (reply.value && reply.value.error) {
      const cloudUnlisted = reply.value.error === cloudUnlistedCode && params.path.startsWith('cloud:');
      showMessage(errorWords(reply.value.error, reply.value.message) + (cloudUnlisted ? cloudAddAdvice : ''),
                  'error');
      byId('add-force').hidden = !cloudUnlisted && !notEmptyCodes.includes(reply.value.error);
      return;
    }
    showMessage('The folder was added.', 'info');
    resetAdd();
    showFolders();
  }

  byId('add-form').addEventListener('submit', (event) => {
    event.preventDefault();
    run(() => addFolder(false));
  });
  byId('add-force').addEventListener('click', () => run(() => addFolder(true)));

  // --- Remove ---------------------------------------------------------------

  function openRemove(folder) {
    state.removeFolder = folder;
    byId('remove-name').textContent = folder.name;
    byId('remove-path').textContent = folder.path;
    byId('remove-delete').checked = false;
    show('remove');
  }

  byId('remove-submit').addEventListener('click', () =>
    run(async () => {
      const folder = state.removeFolder;
      await api('removefolder', { folderid: folder.folderid });
      if (byId('remove-delete').checked) {
        const reply = await api('deletepath', { path: folder.path });
        if (reply.error)
          showMessage(errorWords(reply.error, reply.message), 'error');
        else if (!reply.value) showMessage('The files were kept: the daemon would not delete them.', 'error');
        else showMessage('The folder was removed and its files deleted.', 'info');
      } else {
        showMessage('The folder was removed; its files stay on disk.', 'info');
      }
      showFolders();
    }));

  // --- Folder preferences -------------------------------------------------

  const prefFlags = ['relay', 'usetracker', 'searchlan', 'usehosts', 'paused', 'stopped', 'deletetotrash'];

  async function openPrefs(folder) {
    await run(async () => {
      const [prefs, hosts] = await Promise.all([
        api('folderpref', { id: folder.folderid }),
        api('knownhosts', { id: folder.folderid }),
      ]);
      state.prefsFolder = folder;
      byId('prefs-name').textContent = folder.name;
      for (const name of prefFlags) byId('pref-' + name).checked = prefs.value[name] === true;
      const hasOverride = Object.prototype.hasOwnProperty.call(prefs.value, 'override');
      byId('pref-override-row').hidden = !hasOverride;
      byId('pref-override').checked = prefs.value.override === true;
      byId('pref-transferpriority').value = String(prefs.value.transferpriority || 0);
      byId('pref-hosts').value = (hosts.value || []).map((host) => host.peer).join('\n');
      show('prefs');
    });
  }

  byId('prefs-form').addEventListener('submit', (event) => {
    event.preventDefault();
    run(async () => {
      const params = { id: state.prefsFolder.folderid, transferpriority: byId('pref-transferpriority').value };
      for (const name of prefFlags) params[name] = flag(byId('pref-' + name).checked);
      if (!byId('pref-override-row').hidden) params.override = flag(byId('pref-override').checked);
      await api('setfolderpref', params);
      const hosts = byId('pref-hosts').value.split(/[\s,]+/).filter((host) => host.length > 0);
      await api('setknownhosts', { id: state.prefsFolder.folderid, hosts: hosts.join(',') });
      showMessage('The preferences were saved.', 'info');
      showFolders();
    });
  });

  // --- My devices -----------------------------------------------------------

  // A master-folder operation answers its code under "error" with status
  // 200; anything but 0 is a refusal.
  async function masterOperation(action, params) {
    const reply = await api(action, params);
    if (reply.error) throw new ActionError(errorWords(reply.error, reply.message));
  }

  function deviceRow(device) {
    const shown = device.self ? 'This device' : device.online ? 'Online' : 'Offline';
    return el('tr', { class: 'device-row', 'data-self': flag(device.self), 'data-online': flag(device.online) },
      el('td', { class: 'device-name-cell' }, device.name),
      el('td', { class: 'device-state' }, shown),
      el('td', {}, device.syncversion),
      el('td', {}, formatBytes(device.freespace)));
  }

  // The linked state from the daemon: without a link, the way to make or
  // apply one; with it, this device's link, the devices and the level.
  async function openDevices() {
    const master = await api('getmasterfolder');
    const linked = master.value.secret !== '';
    byId('devices-none').hidden = linked;
    byId('devices-apply-form').hidden = linked;
    byId('devices-linked').hidden = !linked;
    if (linked) {
      const [link, devices, level] = await Promise.all([
        api('connectdevicelink'), api('getmfdevices'), api('defaultsynclevel'),
      ]);
      byId('devices-link').value = link.value;
      byId('devices-body').replaceChildren(...devices.value.map(deviceRow));
      byId('devices-level').value = String(Math.max(level.value, 0));
    } else {
      byId('devices-link-in').value = '';
    }
    show('devices');
  }

  byId('devices-create').addEventListener('click', () =>
    run(async () => {
      await masterOperation('setmfsecret');
      showMessage('This device now links your devices; open its link on the others.', 'info');
      await openDevices();
    }));

  byId('devices-apply-form').addEventListener('submit', (event) => {
    event.preventDefault();
    run(async () => {
      await masterOperation('applyconnectdevicelink', { link: byId('devices-link-in').value.trim() });
      showMessage('The link was applied; this device joins your others once it finds them.', 'info');
      await openDevices();
    });
  });

  byId('devices-level-form').addEventListener('submit', (event) => {
    event.preventDefault();
    run(async () => {
      await api('setdefaultsynclevel', { synclevel: byId('devices-level').value });
      showMessage('The sync level was saved.', 'info');
      await openDevices();
    });
  });

  byId('devices-disconnect').addEventListener('click', () =>
    run(async () => {
      await masterOperation('disconnectmf');
      showMessage('This device is no longer linked to your other devices.', 'info');
      await openDevices();
    }));

  // --- Settings -------------------------------------------------------------

  async function openSettings() {
    const settings = await refreshSettings();
    byId('set-devicename').value = settings.devicename;
    byId('set-listeningport').value = settings.listeningport;
    byId('set-dlrate').value = Math.max(settings.dlrate, 0);
    byId('set-ulrate').value = Math.max(settings.ulrate, 0);
    show('settings');
  }

  // The daemon takes a rate above 0, or -1 for none.
  const rate = (text) => (Number(text) > 0 ? String(Math.floor(Number(text))) : '-1');

  byId('settings-form').addEventListener('submit', (event) => {
    event.preventDefault();
    run(async () => {
      await api('setsettings', {
        devicename: byId('set-devicename').value,
        listeningport: byId('set-listeningport').value,
        dlrate: rate(byId('set-dlrate').value),
        ulrate: rate(byId('set-ulrate').value),
      });
      await refreshSettings();
      showMessage('The settings were saved.', 'info');
      showFolders();
    });
  });

  // --- Navigation and start -------------------------------------------------

  byId('nav-folders').addEventListener('click', () => {
    showMessage('');
    showFolders();
  });
  byId('nav-add').addEventListener('click', () => {
    showMessage('');
    resetAdd();
    show('add');
  });
  byId('nav-devices').addEventListener('click', () => {
    showMessage('');
    run(openDevices);
  });
  byId('nav-settings').addEventListener('click', () => {
    showMessage('');
    run(openSettings);
  });
  byId('nav-log').addEventListener('click', () => {
    showMessage('');
    run(openLog);
  });
  byId('nav-notifications').addEventListener('click', () => {
    showMessage('');
    run(openNotifications);
  });
  byId('nav-feedback').addEventListener('click', () => {
    showMessage('');
    resetFeedback();
    show('feedback');
  });
  for (const button of document.querySelectorAll('button.cancel')) button.addEventListener('click', showFolders);

  async function enterApp() {
    byId('nav').hidden = false;
    await Promise.all([refreshSettings(), refreshPause(), refreshFolders(), refreshNotifications(),
      refreshNewVersion()]);
    show('folders');
    scheduleFolders();
    pollEvents();
  }

  run(async () => {
    await fetchToken();
    const terms = await api('licenseagreed');
    if (terms.value.usertermsagreed) await enterApp();
    else showFirstRun(terms.value);
  });
})();
