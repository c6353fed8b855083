#pragma once

#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-client/publish.h>
#include <avahi-common/malloc.h>
#include <avahi-common/strlst.h>

#include <memory>

namespace quillsway {

// Frees an Avahi object with the function made for it.
template <auto free>
struct AvahiFree {
    template <typename T>
    void operator()(T* handle) const {
        free(handle);
    }
};

// Objects made from a client must go before it: freeing the client frees them too.
using AvahiClientHandle = std::unique_ptr<AvahiClient, AvahiFree<&avahi_client_free>>;
using AvahiEntryGroupHandle = std::unique_ptr<AvahiEntryGroup, AvahiFree<&avahi_entry_group_free>>;
using AvahiServiceBrowserHandle = std::unique_ptr<AvahiServiceBrowser, AvahiFree<&avahi_service_browser_free>>;
using AvahiServiceResolverHandle = std::unique_ptr<AvahiServiceResolver, AvahiFree<&avahi_service_resolver_free>>;
using AvahiStringListHandle = std::unique_ptr<AvahiStringList, AvahiFree<&avahi_string_list_free>>;
using AvahiText = std::unique_ptr<char, AvahiFree<&avahi_free>>;

} // namespace quillsway
