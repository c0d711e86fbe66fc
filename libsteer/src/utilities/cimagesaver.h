#pragma once
// Receives every file the current camera hands over for storing, names it through the stack
// folder service, puts it into the stack folder without ever replacing a file, geotags it
// when asked and tells the user when saving failed.

#include "callback/callback.h"
#include "imagedata.h"
#include "text/cstring.h"
#include "utilities/clocationprovider.h"

#include <chrono>
#include <cstddef>
#include <memory>
#include <sys/types.h>

class CCoreFiles;
class CImageSaverHost;
class CKeptPictures;
class CScriptEngine;
namespace imagesaver {
class SaveWorker;
struct GeotagPlan;
} // namespace imagesaver

class CImageSaver
{
public:
    CImageSaver();
    ~CImageSaver();
    CImageSaver(const CImageSaver&) = delete;
    CImageSaver& operator=(const CImageSaver&) = delete;

    // Registers the script type "CImageSaver", a value holding a shared pointer to the object.
    static void registerInScriptEngine(const std::shared_ptr<CScriptEngine>& engine);

    // Follows the host's current device from its next change on.
    void setControllers(const std::shared_ptr<CImageSaverHost>& controllers);
    void deviceListChanged();
    // Stores one download and tells its ImageData::stored whether the file is on disk (0)
    // or not (an error code, after the user was told). The file is written and flushed on
    // the saver's own thread; the answer comes from processAnswers() on this thread, before
    // which the device's programs take no next step.
    void storeImage(ImageData image, ImageNamingParams params);
    // Runs the answers of the saves that finished, in the order they were handed. Called on
    // every pass of the core tick.
    void processAnswers();
    // Saves handed whose answer has not run yet.
    size_t savesUnderway() const;
    // Waits until every save handed so far has finished, at most `bound` (their answers
    // then wait for processAnswers()); true when they all have.
    bool waitForSaves(std::chrono::milliseconds bound);

    // A file is stored when its bytes and then its folder were flushed to the disk; a name
    // longer than the file system takes is shortened on a character boundary before the
    // extension.
    // Stores the download as `name` + "." + `extension`, inside the folder of `name`.
    // 0 when stored; -1 when the download is invalid or empty or could not be moved or
    // written; -9 when the folder cannot be made or the file cannot be created;
    // kNamedNotFlushed when the file has its name but its folder could not be flushed.
    static constexpr int kNamedNotFlushed = -2;
    static int saveImage(ImageData& image, const CString& name, const CString& extension);
    // What a save came to: its code (as saveImage's), the system's reason for a failure (an
    // errno value; 0 when the failure is not the system's), and the full path written once
    // the file got its name.
    struct SaveResult
    {
        int code = 0;
        int cause = 0;
        CString path;
    };
    // The same inside `folder`: `name` is relative to it and may not leave it. An existing
    // file is never replaced: the name then gets "(1)", "(2)", ... before the extension.
    static SaveResult saveImageInFolder(ImageData& image, const CString& folder, const CString& name,
                                        const CString& extension);

    // A save's failure cause in the user's words.
    static CString failureText(int cause);

    // The pictures that could not be saved, kept until the user saves or discards them.
    const std::shared_ptr<CKeptPictures>& keptPictures() const { return m_kept; }

    void setSavingEnabled(bool enabled) { m_bSavingEnabled = enabled; }
    bool savingEnabled() const { return m_bSavingEnabled; }

    // Geotags: EXIF GPS tags in the file itself, or an XMP sidecar `name` + ".xmp".
    static void saveLocationToExif(const CString& fileName, const Location& location, float direction);
    static bool saveLocationToXMP(const Location& location, const CString& name, float direction);
    // The sidecar packet for a fix.
    static CString xmpPacket(const Location& location, float direction);

    // The call that writes a file's bytes (::write unless replaced); a test puts in one that
    // fails the way a full or failing disk does. nullptr restores ::write.
    using WriteFunction = ssize_t (*)(int fd, const void* data, size_t size);
    static void setWriteFunctionForTesting(WriteFunction writer);
    // The call that flushes a stored file and then its folder to the disk (::fsync unless
    // replaced); a test puts in one that records or fails. nullptr restores ::fsync.
    using SyncFunction = int (*)(int fd);
    static void setSyncFunctionForTesting(SyncFunction sync);

    // Emitted with the full path of every stored file.
    static CSignal<CString> m_signalImageSaved;
    // False after the user was warned of a poor fix, true again after the all-clear.
    static bool m_bPreviousAccuracyWasHigh;

private:
    // Where one handed download goes: the stack folder it was named in, its name there.
    struct Destination
    {
        CString folder;
        CString relative;
        CString extension;
    };
    // Names the download; 0 with `to` set when it is to be written, else its answer.
    int name(ImageData& image, const ImageNamingParams& params, Destination& to);
    // The save's outcome told to the user and the stack folder service; the answer.
    int settle(ImageData& image, const Destination& to, const SaveResult& result);
    // The save without what only the tick thread may do: the geotag is planned by the
    // caller, and the file is not announced.
    static SaveResult writeInFolder(ImageData& image, const CString& folder, const CString& name,
                                    const CString& extension, const imagesaver::GeotagPlan& geotag);
    // Tells the program of a file stored under `path`.
    static void announceSaved(const CString& path, const CString& extension);
    // Counts a file stored in the stack folder and tells the stack folder service of it.
    void countStored(const std::shared_ptr<CCoreFiles>& files, const CString& folder, const CString& saved);
    // Tells the user that the picture for `relative` in the stack folder could not be
    // saved, and keeps it.
    void keepUnsaved(const ImageData& image, const Destination& to, int cause);

    std::weak_ptr<CImageSaverHost> m_controllers;
    CSlot m_slotDeviceListChanged;
    CSlot m_slotStoreImage;
    CString m_baseFileName;
    // The stack folder in which m_baseFileName was made; suffixed names stay inside it.
    CString m_baseFolder;
    bool m_bSavingEnabled = true;
    int m_jpgCounter = 1;
    int m_otherCounter = 1;
    uint32_t m_lastBurstNumber = 0;
    // The stack folder for which a full disk was reported last; reset by a stored file.
    CString m_fullDiskFolder;
    // How many files were stored in m_countedFolder, the stack folder of the last stored file.
    CString m_countedFolder;
    int m_storedInFolder = 0;
    std::shared_ptr<CKeptPictures> m_kept;
    // Last, so that it goes first: the saves still under way finish before the rest goes.
    std::unique_ptr<imagesaver::SaveWorker> m_worker;
};
