// The shell's and COM's slice of the host stand-in: the known folders a test
// sets (winhost.h), and COM calls that make nothing. Left out: every COM
// object (CoCreateInstance answers REGDB_E_CLASSNOTREG, SHCreateMemStream
// null): shortcuts are read under Wine, not here. <knownfolders.h>,
// <objbase.h>, <objidl.h>, <shobjidl.h> and <shlwapi.h> all lead here.
#pragma once

#include <windows.h>

typedef wchar_t* PWSTR;
typedef unsigned long ULONG;

struct GUID {
  DWORD Data1;
  WORD Data2, Data3;
  BYTE Data4[8];
};
typedef GUID IID;
typedef GUID CLSID;
typedef GUID KNOWNFOLDERID;
typedef const GUID& REFIID;
typedef const GUID& REFCLSID;
typedef const GUID& REFKNOWNFOLDERID;
extern const KNOWNFOLDERID FOLDERID_Startup;
extern const KNOWNFOLDERID FOLDERID_CommonStartup;
#define KF_FLAG_DONT_VERIFY 0x00004000
// The folder a test set for the token's user, or the common one for a null
// token (winhost::SetKnownFolder); E_FAIL for any other folder.
HRESULT SHGetKnownFolderPath(REFKNOWNFOLDERID id, DWORD flags, HANDLE token, PWSTR* path);
void CoTaskMemFree(void* memory);

#define COINIT_APARTMENTTHREADED 0x2
#define CLSCTX_INPROC_SERVER 0x1
#define STGM_READ 0x0
HRESULT CoInitializeEx(void* reserved, DWORD model);
void CoUninitialize();

struct IUnknown {
  virtual HRESULT QueryInterface(REFIID id, void** object) = 0;
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;
};
struct IStream : IUnknown {};
struct IPersistStream : IUnknown {
  virtual HRESULT Load(IStream* stream) = 0;
};
struct IPersistFile : IUnknown {
  virtual HRESULT Load(LPCWSTR path, DWORD mode) = 0;
  virtual HRESULT Save(LPCWSTR path, BOOL remember) = 0;
};
struct IShellLinkW : IUnknown {
  virtual HRESULT GetPath(LPWSTR path, int size, WIN32_FIND_DATAW* found, DWORD flags) = 0;
  virtual HRESULT GetArguments(LPWSTR arguments, int size) = 0;
  virtual HRESULT SetPath(LPCWSTR path) = 0;
  virtual HRESULT SetArguments(LPCWSTR arguments) = 0;
};
// What a shortcut stores beside its target: the environment-variable form
// of its path (EXP_SZ_LINK_SIG) where it holds one. Never reached here: no
// shortcut object is made.
#define SLGP_RAWPATH 0x4
#define SLDF_HAS_EXP_SZ 0x00000200
#define EXP_SZ_LINK_SIG 0xA0000001
struct DATABLOCK_HEADER {
  DWORD cbSize;
  DWORD dwSignature;
};
struct EXP_SZ_LINK {
  DWORD cbSize;
  DWORD dwSignature;
  char szTarget[MAX_PATH];
  wchar_t swzTarget[MAX_PATH];
};
struct IShellLinkDataList : IUnknown {
  virtual HRESULT AddDataBlock(void* block) = 0;
  virtual HRESULT CopyDataBlock(DWORD signature, void** block) = 0;
  virtual HRESULT RemoveDataBlock(DWORD signature) = 0;
  virtual HRESULT GetFlags(DWORD* flags) = 0;
  virtual HRESULT SetFlags(DWORD flags) = 0;
};
extern const IID IID_IShellLinkDataList;
extern const CLSID CLSID_ShellLink;
extern const IID IID_IShellLinkW;
extern const IID IID_IPersistFile;
extern const IID IID_IPersistStream;
HRESULT CoCreateInstance(REFCLSID id, IUnknown* outer, DWORD context, REFIID interface_id, void** object);
IStream* SHCreateMemStream(const BYTE* bytes, UINT size);
