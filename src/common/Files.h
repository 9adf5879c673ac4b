#pragma once
// Folders and files: well-known folders, folder sizes and deletion, the folder
// picker, the choice of the archive drive, sub-folder lists and the hex readers
// that the data carvers use. Paths use "/"; folder results that the callers
// append names to end with "/".

#include "platform/Volumes.h"

#include <QList>
#include <QString>
#include <QStringList>

class QWidget;

// The user's desktop folder, without a trailing separator.
QString GetDesktopDir();
// The user's Documents folder + "/"; the application-data folder + "/" when
// there is no Documents folder.
QString GetDocDir();
// The temporary folder (links resolved) + "/"; "" when there is none.
QString GetTempDir();
// The program's data folder: GetDocDir() + "ZemravoData/" (not created here).
QString GetDataDir();
// Creates a new empty temporary file with a unique, unguessable name
// (prefix + random hex + suffix) in the temporary folder; "" on failure.
QString CreateTempFile(const QString &prefix = {}, const QString &suffix = {});

// Total size of all files below folder, every level, hidden files included.
// Symbolic links below the folder are not followed. Any thread.
qint64 GetDirSize(const QString &folder);

// Delete folder and everything below it; the caller waits (its thread keeps
// handling events) until it is done. Errors are only logged: what could be
// deleted is gone. An empty path or a filesystem root is refused, and symbolic
// links are removed as links, never followed.
// DeleteDir runs the work on a thread of its own; WDeleteDir as the one job of a
// job group on the worker pool (no busy window).
void DeleteDir(const QString &folder);
void WDeleteDir(const QString &folder);

// The folder the picker selects when it opens. User-interface thread only.
extern QString BrowseInitDir;
// The folder picker: modal over the program's windows; starts at BrowseInitDir,
// else rootDir, else the desktop. True and path (no trailing separator) when the
// user chose a folder.
bool SelectDir(const QString &title, const QString &rootDir, QString &path, QWidget *owner);

// The folder of the device archives at the root of an archive volume; one sub-folder
// per device, named by its UDID.
inline const QString kArchiveFolderName = QStringLiteral("zvPhoneBackData");

// The folder for the device archives: volume root + "/" + folder, on the archive
// volume (platform::archiveVolumes) that already holds folder/sub, else the one with
// the most free space that passes a write test (the home volume, first in the list,
// is taken without a test). The home volume stands in for the system drive.
void GetWorkDrive(const QString &folder, const QString &sub, QString &path);
// The same choice over a given list of volumes (first = system volume).
QString ChooseWorkDrive(const QList<platform::Volume> &volumes, const QString &folder, const QString &sub);
// Where the archive pages look for archives: root + "/" + kArchiveFolderName on every
// archive volume, in order, whether the folder exists or not. The same volumes that
// GetWorkDrive chooses from, removable ones included.
QStringList ArchiveFolders(const QList<platform::Volume> &volumes = platform::archiveVolumes());

// Appends the names of the sub-folders of path to list (not cleared first),
// handling pending events after each entry. Mode 0: every sub-folder; mode 1:
// only 32-character names other than the two placeholder account names.
// Symbolic links are not listed. True when list then holds any entry; a missing
// path clears list and gives false.
bool GetSubDirs(QStringList &list, const QString &path, int mode);

// The whole file as uppercase hex text (two digits per byte); "" when it does not exist.
QString FileToHex(const QString &file);

// Bytes per mapped view of ReadFileBlockHex.
constexpr qint64 kBlockViewSize = 6553600;
// Block number index (from 1) of size bytes of file, as uppercase hex text, read
// through read-only mapped views of kBlockViewSize bytes. On failure a Chinese
// error text (which holds characters other than hex digits).
QString ReadFileBlockHex(const QString &file, int index, int size);
