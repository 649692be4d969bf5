// The game directory of the page's program, /game, in memory: the data files of the build and
// the score file. The score file is kept in the browser's IndexedDB as one record, in the
// shape emscripten's IDBFS gave it (database "/game", store FILE_DATA, key "/game/vaskaro.dat",
// { timestamp, mode, contents }), and every writer of that record keeps one discipline: it
// reads the record again and writes it in the same readwrite transaction, which IndexedDB runs
// alone among the origin's tabs.
//
// The program's saves hold such a transaction as their file lock (the machine's host file
// lock, library.js): taking it brings /game/vaskaro.dat up to date with the record, so that the
// program merges its new entries into what other tabs stored, by its own rule, as copies of the
// desktop program do; giving it back writes the file in the same transaction if it changed.
// A page that goes away cannot wait for a transaction: its save is also put in a journal in
// localStorage, which the next transaction of any tab applies. A record the page cannot read
// is kept aside under a name of its own and never written over. Without IndexedDB the table
// lives in memory until the page closes.
Module.preRun = Module.preRun || [];
Module.preRun.push(function() {
  var kDir = '/game';
  var kPath = kDir + '/vaskaro.dat';
  var kDatabase = '/game';           // as IDBFS named and built them
  var kVersion = 21;
  var kStore = 'FILE_DATA';
  var kFileMode = 33206;             // a regular file, rw-rw-rw-
  var kJournal = 'vaskaro.dat journal ';  // localStorage: one key a page, with its id
  var kCandidate = 'vaskaro.dat to load';  // sessionStorage: a file "Load a TOP 10 file" chose

  var db = null;         // the open database; null: the table lives in memory only
  var latest = null;     // the record's bytes as this page last read, wrote or heard of them
  var held = null;       // the save's transaction while the program holds the lock
  var pendingTake = null, pendingGive = null;  // finish a take or give at once (the page goes away)
  var unloading = false;
  var askedToPersist = false;
  var pageId = Date.now().toString(36) + Math.random().toString(36).slice(2);
  var channel = typeof BroadcastChannel === 'function' ? new BroadcastChannel('vaskaro.dat') : null;

  var notice = function(text) {
    if (Module.vaskaroNotice) Module.vaskaroNotice(text);
    else Module.printErr('vaskaro: ' + text);
  };
  var isScoreFile = function(name) { return String(name).toLowerCase() === 'vaskaro.dat'; };
  var fileBytes = function() {
    try { return FS.readFile(kPath); } catch (e) { return null; }
  };
  var same = function(a, b) {
    if (!a || !b) return a === b;
    if (a.length !== b.length) return false;
    for (var i = 0; i < a.length; ++i) if (a[i] !== b[i]) return false;
    return true;
  };
  var record = function(bytes) { return { timestamp: new Date(), mode: kFileMode, contents: new Uint8Array(bytes) }; };
  // The table's bytes in a record; null when it has none that the page can read.
  var bytesOf = function(value) {
    if (!value || typeof value !== 'object') return null;
    var c = value.contents;
    if (c instanceof Uint8Array) return c;
    if (c instanceof ArrayBuffer) return new Uint8Array(c);
    return null;
  };
  var toText = function(bytes) {
    var s = '';
    for (var i = 0; i < bytes.length; ++i) s += String.fromCharCode(bytes[i]);
    return btoa(s);
  };
  var fromText = function(text) {
    var s = atob(text);
    var bytes = new Uint8Array(s.length);
    for (var i = 0; i < s.length; ++i) bytes[i] = s.charCodeAt(i);
    return bytes;
  };
  var stamp = function() {
    var d = new Date();
    var two = function(n) { return (n < 10 ? '0' : '') + n; };
    return d.getFullYear() + '-' + two(d.getMonth() + 1) + '-' + two(d.getDate()) + '_' + two(d.getHours()) +
      two(d.getMinutes()) + two(d.getSeconds()) + '-' + (1000 + d.getMilliseconds()).toString().slice(1);
  };
  var showFile = function(bytes) {
    if (!same(bytes, fileBytes())) FS.writeFile(kPath, bytes);
  };

  // A value the page cannot use goes under a name of its own in the same store, without a
  // timestamp (so that no IDBFS of an older page lists it), and is named in the notice.
  var keepAside = function(store, value, why) {
    var name = 'vaskaro.dat.kept-' + stamp();
    store.put({ kept: value, from: kPath, at: new Date() }, kDir + '/' + name);
    notice(why + ': it is kept in this browser as "' + name + '" and not written over.');
  };

  var persist = function() {
    if (askedToPersist || !navigator.storage || !navigator.storage.persist) return;
    askedToPersist = true;
    navigator.storage.persist().catch(function() {});
  };
  var heard = function(bytes) {
    latest = bytes;
    if (channel) channel.postMessage(bytes);
  };
  if (channel) channel.onmessage = function(e) { if (e.data instanceof Uint8Array) latest = e.data; };

  // ---- The journal of saves made as a page went away -----------------------------------------
  var journals = function() {
    var out = [];
    try {
      for (var i = 0; i < localStorage.length; ++i) {
        var key = localStorage.key(i);
        if (key.indexOf(kJournal) !== 0) continue;
        var j = JSON.parse(localStorage.getItem(key));
        out.push({ key: key, at: j.at, base: j.base === null ? null : fromText(j.base), table: fromText(j.table) });
      }
    } catch (e) { /* no localStorage here: nothing was journalled */ }
    return out.sort(function(a, b) { return a.at < b.at ? -1 : 1; });
  };
  var journal = function(base, bytes) {
    try {
      localStorage.setItem(kJournal + pageId, JSON.stringify({ at: new Date().toISOString(),
        base: base ? toText(base) : null, table: toText(bytes) }));
    } catch (e) { /* only the write below is left */ }
  };
  // In a transaction: each journalled save goes in when the record is still what that page
  // merged with (or is already in); one made over a record that has moved on since is kept
  // aside. Returns the record's value afterwards and the journals to forget once it is over.
  var applyJournals = function(store, value) {
    var done = [];
    journals().forEach(function(j) {
      var now = bytesOf(value);
      if (!same(now, j.table)) {
        if (same(now, j.base) || (value === undefined && j.base === null)) {
          value = record(j.table);
          store.put(value, kPath);
        } else {
          keepAside(store, record(j.table), 'A TOP 10 saved as a page closed could not be merged with the table saved since');
        }
      }
      done.push(j.key);
    });
    return { value: value, done: done };
  };
  var forget = function(keys) {
    keys.forEach(function(key) { try { localStorage.removeItem(key); } catch (e) {} });
  };

  // ---- Transactions ----------------------------------------------------------------------------
  // One readwrite transaction on the record: `work(store, value, readError)` runs once the
  // record has been read again, with the transaction open for writes; `over(error)` when it
  // has ended. Journals are applied first.
  var update = function(work, over) {
    var tx;
    try {
      tx = db.transaction(kStore, 'readwrite');
    } catch (e) {
      return over(e);
    }
    var store = tx.objectStore(kStore);
    var forgotten = [];
    tx.oncomplete = function() { forget(forgotten); over(null); };
    tx.onabort = function() { over(tx.error || new Error('the transaction was aborted')); };
    var get = store.get(kPath);
    get.onsuccess = function() {
      var j = applyJournals(store, get.result);
      forgotten = j.done;
      work(store, j.value, null, tx);
    };
    get.onerror = function(e) {
      e.preventDefault();  // the transaction goes on, without writing over what it could not read
      work(store, undefined, get.error || new Error('unreadable'), tx);
    };
  };

  // Writes `bytes` only if the record still holds `base`: for a save that could not keep its
  // transaction open. A record that moved on keeps its table and this one goes aside.
  var writeOver = function(base, bytes, over) {
    update(function(store, value, error) {
      if (error) return;
      if (same(bytesOf(value), base) || (value === undefined && base === null)) {
        store.put(record(bytes), kPath);
      } else if (!same(bytesOf(value), bytes)) {
        keepAside(store, record(bytes), 'A TOP 10 saved while another page saved could not be merged with it');
      }
    }, over);
  };

  // ---- The program's file lock (library.js) ---------------------------------------------------
  Module.vaskaroTable = {
    // Takes the lock for a save of `name`: `done(true)` once the file is up to date with the
    // record and the transaction waits for the save; `done(false)` when that did not happen
    // within `waitMs`.
    take: function(name, waitMs, done) {
      if (!db || !isScoreFile(name)) {
        held = { base: null, memory: true };
        return done(true);
      }
      var settled = false;
      var taken = null;  // this take's hold, once had
      var now = function(h) {
        settled = true;
        pendingTake = null;
        clearTimeout(timer);
        held = taken = h;
        done(true);
      };
      // The page goes away: the save is made on what this page last knew of the record.
      pendingTake = function() {
        if (latest) showFile(latest);
        now({ base: fileBytes(), late: true });
      };
      if (unloading) return pendingTake();
      var timer = setTimeout(function() {
        if (settled) return;
        settled = true;
        pendingTake = null;
        done(false);
      }, waitMs);
      update(function(store, value, error, tx) {
        if (settled) return;  // given up already: this transaction writes nothing
        var h = { base: null, store: store, tx: tx, readError: error };
        var bytes = bytesOf(value);
        if (error) {
          notice('The TOP 10 kept in this browser could not be read (' + error + '): it is left as it is, and new entries are not stored.');
        } else if (bytes) {
          latest = bytes;
          showFile(bytes);
        } else if (value !== undefined) {
          keepAside(store, value, 'The TOP 10 kept in this browser could not be read');
        }
        h.base = fileBytes();
        now(h);
      }, function(error) {
        if (taken && taken.over) taken.over(error);
        else if (error) notice('The TOP 10 could not be stored in this browser (' + error + ').');
      });
    },

    // Gives the lock back: the file goes into the record if the save changed it.
    give: function(done) {
      var h = held;
      held = null;
      if (!h || h.memory) return done();
      var bytes = fileBytes();
      if (h.readError || !bytes || same(bytes, h.base)) return done();
      if (h.late) {
        journal(h.base, bytes);
        latest = bytes;
        writeOver(h.base, bytes, function() {});
        return done();
      }
      var finish = function(error) {
        pendingGive = null;
        if (error) {
          notice('The TOP 10 could not be stored in this browser (' + error + '): it lasts until the page closes.');
        } else {
          heard(bytes);
          persist();
        }
        done();
      };
      pendingGive = function() {
        journal(h.base, bytes);
        latest = bytes;
        h.over = function() {};
        pendingGive = null;
        done();
      };
      try {
        h.over = finish;
        h.store.put(record(bytes), kPath);
      } catch (e) {
        // The transaction ended while the program waited: written only over what it read.
        writeOver(h.base, bytes, finish);
      }
    },

    // The page goes away: what waits for IndexedDB is finished at once.
    unload: function() {
      unloading = true;
      if (pendingTake) pendingTake();
      if (pendingGive) pendingGive();
    },

    // The stored table's bytes for "Save the TOP 10 to a file": `got(bytes)` or `got(null,
    // reason)`.
    stored: function(got) {
      if (!db) return got(fileBytes());
      var tx = db.transaction(kStore, 'readonly');
      var get = tx.objectStore(kStore).get(kPath);
      get.onsuccess = function() {
        var bytes = bytesOf(get.result);
        if (bytes) got(bytes);
        else got(null, get.result === undefined ? 'no TOP 10 is stored yet' : 'the stored TOP 10 cannot be read');
      };
      get.onerror = function() { got(null, String(get.error)); };
    },

    // "Load a TOP 10 file": the chosen bytes are given to the next start of the program; once
    // it has read them as its table, accept() stores them in place of the table.
    choose: function(bytes) {
      try {
        sessionStorage.setItem(kCandidate, toText(bytes));
        return true;
      } catch (e) {
        return false;
      }
    },
    candidate: null,  // the chosen bytes this start runs on, until accepted
    accept: function(stored) {
      var bytes = Module.vaskaroTable.candidate;
      Module.vaskaroTable.candidate = null;
      if (!bytes) return;
      if (!db) return stored(null);
      update(function(store) { store.put(record(bytes), kPath); }, function(error) {
        if (!error) heard(bytes);
        stored(error);
      });
    },
  };

  // ---- The start: the data files, and the table from the record -----------------------------
  // After the other steps before the program: the build's files are in /assets only then.
  addRunDependency('vaskaro-files');
  var request;
  var fresh = null;
  var ready = function() {
    if (Module.vaskaroTable.candidate) showFile(Module.vaskaroTable.candidate);
    removeRunDependency('vaskaro-files');
  };
  var inMemory = function(why) {
    db = null;
    notice(why + ': the TOP 10 lasts until the page closes.');
    ready();
  };
  Promise.resolve().then(function() {
    FS.mkdir(kDir);
    FS.readdir('/assets').forEach(function(name) {
      if (name === '.' || name === '..') return;
      FS.writeFile(kDir + '/' + name, FS.readFile('/assets/' + name));
    });
    FS.chdir(kDir);
    fresh = fileBytes();
    try {
      var chosen = sessionStorage.getItem(kCandidate);
      if (chosen !== null) {
        sessionStorage.removeItem(kCandidate);
        Module.vaskaroTable.candidate = fromText(chosen);
      }
    } catch (e) { /* no sessionStorage: nothing was chosen */ }
    try {
      request = indexedDB.open(kDatabase, kVersion);
    } catch (e) {
      return inMemory('This browser keeps no data for this page (' + (e && e.name ? e.name : e) + ')');
    }
    opened();
  });
  var opened = function() {
    request.onupgradeneeded = function() {
      var upgrading = request.result;
      var store = upgrading.objectStoreNames.contains(kStore) ? request.transaction.objectStore(kStore)
                                                             : upgrading.createObjectStore(kStore);
      if (!store.indexNames.contains('timestamp')) store.createIndex('timestamp', 'timestamp', { unique: false });
    };
    request.onerror = function(e) {
      e.preventDefault();
      inMemory('This browser keeps no data for this page (' + request.error + ')');
    };
    request.onsuccess = function() {
      db = request.result;
      // A page of a newer build asks for the database: this one lets go of it.
      db.onversionchange = function() {
        db.close();
        db = null;
        notice('A newer page of this game took over the TOP 10 kept in this browser: reload this page to keep new entries');
      };
      // The first visit, or a record that cannot be read: a freshly reset table, stored at once.
      update(function(store, value, error) {
        var bytes = bytesOf(value);
        if (error) {
          notice('The TOP 10 kept in this browser could not be read (' + error + '): it is left as it is, and new entries are not stored.');
          db = null;
        } else if (bytes) {
          latest = bytes;
          showFile(bytes);
        } else {
          if (value !== undefined) keepAside(store, value, 'The TOP 10 kept in this browser could not be read');
          store.put(record(fresh), kPath);
          latest = fresh;
        }
      }, function(error) {
        if (error) return inMemory('The TOP 10 could not be kept in this browser (' + error + ')');
        ready();
      });
    };
  };
});
