// The daemon's browser UI. Every request goes to /gui/ with the session's
// token (read from token.html; a 404 there means the daemon asks for none)
// and an action name; replies are JSON read by "status", "value" and
// "error". The "events" long poll keeps the page current without reloading.
// Every name that comes from the daemon, a peer or the disk is put in as text
// (textContent or a Text node), never parsed as HTML.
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

  // The status and parsed body of an action's reply. A token the daemon no
  // longer takes (a new session) is fetched again once.
  async function request(action, params, retried) {
    const response = await fetch(actionUrl(action, params), { cache: 'no-store', credentials: 'same-origin' });
    const text = await response.text();
    if (response.status === 400 && text.endsWith('invalid request') && !retried) {
      await fetchToken();
      return request(action, params, true);
    }
    try {
      return { status: response.status, reply: JSON.parse(text) };
    } catch (error) {
      throw new ActionError(action + ': the daemon answered ' + response.status);
    }
  }

  // The reply of an action; throws ActionError with the daemon's text when
  // the action is refused.
  async function api(action, params) {
    const { status, reply } = await request(action, params);
    if (typeof reply.error === 'string') throw new ActionError(reply.error);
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

  const screens = ['loading', 'firstrun', 'folders', 'add', 'remove', 'prefs', 'settings'];

  function show(screen) {
    for (const name of screens) byId('screen-' + name).hidden = name !== screen;
    document.body.dataset.screen = screen;
  }

  function showFolders() {
    show('folders');
    run(refreshFolders);
  }

  // --- First run ----------------------------------------------------------

  function setLink(id, address) {
    if (typeof address === 'string' && /^https?:\/\//.test(address)) byId(id).setAttribute('href', address);
  }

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
        showMessage(reply.value.message || 'Error ' + reply.value.error, 'error');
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
      const text = data.message || data.description || 'Error ' + data.error;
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
    return 'Error: ' + (newest.description || folder.error);
  }

  function folderStatus(folder) {
    if (folder.error) return errorStatus(folder);
    if (folder.paused) return 'Paused';
    if (folder.stopped) return 'Stopped';
    if (folder.indexing) return 'Indexing';
    if (folder.onlinepeerscount === 0) return 'No peers online';
    return folder.down_status >= 100 ? 'Up to date' : 'Syncing';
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
      if (peer.error_str) errors.append(el('li', {}, peer.name, ': ', peer.error_str));
    }
    return el('tr', { 'data-folderid': folder.folderid },
      el('td', {}, el('span', { class: 'folder-name' }, folder.name), el('span', { class: 'folder-path' }, folder.path)),
      el('td', { class: 'folder-status' }, folderStatus(folder)),
      el('td', { class: 'folder-progress' }, folder.down_status + ' %'),
      el('td', { class: 'folder-speed' },
        '\u2193 ' + formatBytes(folder.down_speed) + '/s \u2191 ' + formatBytes(folder.up_speed) + '/s'),
      el('td', {}, peers),
      el('td', {}, errors),
      el('td', {},
        el('button', { type: 'button', class: 'folder-prefs', onclick: () => openPrefs(folder) }, 'Preferences'),
        ' ',
        el('button', { type: 'button', class: 'folder-remove', onclick: () => openRemove(folder) }, 'Remove')));
  }

  function renderFolders() {
    const body = byId('folders-body');
    if (state.folders.length === 0) {
      body.replaceChildren(el('tr', { class: 'empty' }, el('td', { colspan: '7' }, 'No folders yet.')));
      return;
    }
    body.replaceChildren(...state.folders.map(folderRow));
  }

  async function refreshFolders() {
    const reply = await api('getsyncfolders');
    state.folders = reply.folders || [];
    renderFolders();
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
    if (event.id === 12 && payload && typeof payload.value === 'string') showMessage(payload.value, 'error');
    if (event.id === 56 && payload && typeof payload.value === 'string') {
      byId('device-name').textContent = payload.value;
    }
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
      showMessage(reply.message || 'Error ' + reply.error, 'error');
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
      if (reply.error) showMessage(reply.message || 'Error ' + reply.error, 'error');
      else byId('add-path').value = reply.path;
    }));

  // The daemon's codes for a path that already holds files (read/write and
  // read-only secrets): the user may add the folder anyway.
  const notEmptyCodes = [105, 106];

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
      showMessage(reply.value.message || 'Error ' + reply.value.error, 'error');
      byId('add-force').hidden = !notEmptyCodes.includes(reply.value.error);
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
        if (reply.error) showMessage(reply.message || 'Error ' + reply.error, 'error');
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
  byId('nav-settings').addEventListener('click', () => {
    showMessage('');
    run(openSettings);
  });
  for (const button of document.querySelectorAll('button.cancel')) button.addEventListener('click', showFolders);

  async function enterApp() {
    byId('nav').hidden = false;
    await Promise.all([refreshSettings(), refreshPause(), refreshFolders()]);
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
