// The game directory of the page's program: /game, with the data files of the build and the
// score file, which alone is kept in the browser's IndexedDB (IDBFS). A save reaches
// IndexedDB in one transaction: whole or not at all.
Module.preRun = Module.preRun || [];
Module.preRun.push(function() {
  var dir = '/game';
  var isScoreFile = function(path) {
    return path.indexOf(dir + '/') === 0 && path.slice(dir.length + 1).toLowerCase() === 'vaskaro.dat';
  };

  // Only the score file goes to IndexedDB; the data files and a save's file being written
  // stay in memory.
  var localSet = IDBFS.getLocalSet;
  IDBFS.getLocalSet = function(mount, callback) {
    localSet.call(IDBFS, mount, function(err, set) {
      if (set) {
        Object.keys(set.entries).forEach(function(path) {
          if (!isScoreFile(path)) delete set.entries[path];
        });
      }
      callback(err, set);
    });
  };

  var syncing = false;
  var again = false;
  var save = function() {
    if (syncing) {
      again = true;
      return;
    }
    syncing = true;
    FS.syncfs(false, function(err) {
      syncing = false;
      if (err) Module.printErr('vaskaro: the TOP 10 table could not be kept in the browser (' + err + ')');
      if (again) {
        again = false;
        save();
      }
    });
  };
  Module.vaskaroSaving = function() { return syncing || again; };

  // The program saves by writing beside the old file and renaming: the rename is the save.
  var rename = FS.rename;
  FS.rename = function(from, to) {
    var result = rename.apply(FS, arguments);
    if (isScoreFile(PATH_FS.resolve(to))) save();
    return result;
  };

  FS.mkdir(dir);
  FS.mount(IDBFS, {}, dir);
  addRunDependency('vaskaro-files');
  FS.syncfs(true, function(err) {
    if (err) Module.printErr('vaskaro: the browser keeps no files here (' + err + '); the TOP 10 table lasts until the page closes');
    var names = FS.readdir(dir);
    var haveScores = names.some(function(name) { return isScoreFile(dir + '/' + name); });
    FS.readdir('/assets').forEach(function(name) {
      if (name === '.' || name === '..') return;
      if (isScoreFile(dir + '/' + name) && haveScores) return;
      FS.writeFile(dir + '/' + name, FS.readFile('/assets/' + name));
    });
    // The first visit: a freshly reset table, kept at once.
    if (!haveScores) save();
    FS.chdir(dir);
    removeRunDependency('vaskaro-files');
  });
});
