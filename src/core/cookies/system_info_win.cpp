#ifdef _WIN32

#include <string>

#include "system_info.h"

// clang-format off
#define _WIN32_DCOM
#include <windows.h> // before the COM headers, which rely on its types
#include <oleauto.h>
#include <wbemidl.h>
// clang-format on

namespace system_info {

namespace {

template <typename T>
struct ComPtr
{
    T *p = nullptr;
    ~ComPtr()
    {
        if (p)
            p->Release();
    }
    T **out() { return &p; }
    T *operator->() const { return p; }
};

struct Bstr
{
    BSTR s;
    explicit Bstr(const wchar_t *text) : s(SysAllocString(text)) {}
    ~Bstr() { SysFreeString(s); }
    Bstr(const Bstr &) = delete;
    Bstr &operator=(const Bstr &) = delete;
};

QString hresultText(const char *step, HRESULT hr)
{
    return QStringLiteral("WMI %1 failed: 0x%2")
        .arg(QLatin1String(step))
        .arg(static_cast<quint32>(hr), 8, 16, QLatin1Char('0'));
}

// Runs "SELECT <property> FROM <wmiClass>" and gives the property of every instance in the order
// WMI enumerates them; a missing or null property gives an empty entry.
Values queryProperty(const wchar_t *wmiClass, const wchar_t *property)
{
    Values out;
    const HRESULT init = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    const bool uninit = SUCCEEDED(init);
    if (FAILED(init) && init != RPC_E_CHANGED_MODE)
        return {{}, hresultText("CoInitializeEx", init)};
    // Another part of the process may already have set the security; that is fine.
    CoInitializeSecurity(nullptr, -1, nullptr, nullptr, RPC_C_AUTHN_LEVEL_DEFAULT, RPC_C_IMP_LEVEL_IMPERSONATE, nullptr,
                         EOAC_NONE, nullptr);
    {
        ComPtr<IWbemLocator> locator;
        HRESULT hr = CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER, IID_IWbemLocator,
                                      reinterpret_cast<void **>(locator.out()));
        ComPtr<IWbemServices> services;
        if (SUCCEEDED(hr))
            hr = locator->ConnectServer(Bstr(L"ROOT\\CIMV2").s, nullptr, nullptr, nullptr, 0, nullptr, nullptr,
                                        services.out());
        if (SUCCEEDED(hr))
            hr = CoSetProxyBlanket(services.p, RPC_C_AUTHN_WINNT, RPC_C_AUTHZ_NONE, nullptr, RPC_C_AUTHN_LEVEL_CALL,
                                   RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE);
        ComPtr<IEnumWbemClassObject> rows;
        if (SUCCEEDED(hr)) {
            const std::wstring query = std::wstring(L"SELECT ") + property + L" FROM " + wmiClass;
            hr = services->ExecQuery(Bstr(L"WQL").s, Bstr(query.c_str()).s,
                                     WBEM_FLAG_FORWARD_ONLY | WBEM_FLAG_RETURN_IMMEDIATELY, nullptr, rows.out());
        }
        if (FAILED(hr)) {
            out.error = hresultText("query", hr);
        } else {
            for (;;) {
                ComPtr<IWbemClassObject> row;
                ULONG got = 0;
                if (rows->Next(static_cast<LONG>(WBEM_INFINITE), 1, row.out(), &got) != WBEM_S_NO_ERROR || got == 0)
                    break;
                VARIANT v;
                VariantInit(&v);
                QString value;
                if (SUCCEEDED(row->Get(property, 0, &v, nullptr, nullptr)) && v.vt == VT_BSTR && v.bstrVal)
                    value = QString::fromWCharArray(v.bstrVal, static_cast<int>(SysStringLen(v.bstrVal)));
                VariantClear(&v);
                out.values << value;
            }
        }
    }
    if (uninit)
        CoUninitialize();
    return out;
}

} // namespace

Values diskSerialNumbers()
{
    return queryProperty(L"Win32_DiskDrive", L"SerialNumber");
}

Values macAddresses()
{
    return queryProperty(L"Win32_NetworkAdapter", L"MACAddress");
}

} // namespace system_info

#endif
