// r42wic-setup.dll: the installer's one call of its own. After the package
// installs or removes the codec's registry entries, Explorer is told that
// file associations changed, so that .r42 thumbnails come (or go) without
// logging off; regsvr32's route makes the same call from DllRegisterServer
// and DllUnregisterServer. The installer runs it once the installation is
// finished and ignores its answer: a missed notice costs only a log-off.
#include <windows.h>
#include <msi.h>
#include <shlobj.h>

extern "C" __declspec(dllexport) UINT __stdcall TellExplorer(MSIHANDLE /*install*/) {
    SHChangeNotify(SHCNE_ASSOCCHANGED, SHCNF_IDLIST, nullptr, nullptr);
    return ERROR_SUCCESS;
}
