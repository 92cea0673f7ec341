/*
 * Lists, fetches, installs and removes plugins through the engine's C functions and offers the
 * results in two styles. DruvoPluginCatalog reports failure by its return value and an optional
 * error object; DruvoPluginManager calls it and throws that error, and returns plain values in
 * place of shared objects. Records from C are copied into DruvoPluginInfo objects before the C
 * catalogue is freed, and the manager copies those again into Druvo::DruvoPluginInfo.
 */
#include "bindings/druvo_plugin_catalog.h"

#include <druvo.h>

#include <functional>

namespace {

std::optional<std::string> copy_of(const char *text) {
    // Keeps a null field apart from an empty one; building a std::string from null would be
    // undefined.
    if (text == nullptr) return std::nullopt;
    return std::string(text);
}

void store(DruvoPluginError *error, int code, const char *message) {
    // Callers may pass no error object; the reason is then dropped and the return value alone
    // tells of the failure.
    if (error == nullptr) return;
    *error = DruvoPluginError(code, message != nullptr ? message : "Unknown plugin error");
}

DruvoPluginInfoArray to_array(const druvo_plugin_catalog &catalog) {
    DruvoPluginInfoArray array;
    array.reserve(catalog.count);
    for (std::size_t i = 0; i < catalog.count; ++i) {
        // An entry without an id gives null and is skipped, so the array can be shorter than
        // catalog.count.
        if (auto info = DruvoPluginInfo::infoWithCStruct(&catalog.plugins[i])) {
            array.push_back(std::move(info));
        }
    }
    return array;
}

std::vector<Druvo::DruvoPluginInfo> to_values(const DruvoPluginInfoArray &array) {
    std::vector<Druvo::DruvoPluginInfo> values;
    if (array.empty()) return values;
    values.reserve(array.size());
    for (const auto &info : array) {
        // The initialisers are positional and those after the id share one type, so two swapped
        // fields would still compile.
        values.push_back({info->pluginId.value_or(""), info->title, info->pluginDescription,
                          info->author, info->homepage, info->repo});
    }
    return values;
}

std::vector<Druvo::DruvoPluginInfo> values_or_throw(const std::optional<DruvoPluginInfoArray> &array,
                                                    const DruvoPluginError &error) {
    // The error has meaning only when the array is absent; an empty array is a success and gives
    // an empty vector.
    if (!array) throw error;
    return to_values(*array);
}

void combine(std::size_t &seed, std::size_t value) {
    // The shifted seed makes the result depend on the order of the values, so the same text in
    // title or in author tends to hash differently.
    seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}

}  // namespace

std::shared_ptr<DruvoPluginInfo> DruvoPluginInfo::infoWithCStruct(const druvo_plugin_info *info) {
    // The id is the one required field; the others may be null and become nullopt.
    if (info == nullptr || info->id == nullptr) return nullptr;
    auto object = std::make_shared<DruvoPluginInfo>(Private{});
    object->pluginId = std::string(info->id);
    object->title = copy_of(info->title);
    object->pluginDescription = copy_of(info->description);
    object->author = copy_of(info->author);
    object->homepage = copy_of(info->homepage);
    object->repo = copy_of(info->repo);
    return object;
}

std::string DruvoPluginCatalog::defaultDirectoryURL() { return druvo_plugin_catalog_default_url(); }

std::optional<DruvoPluginInfoArray> DruvoPluginCatalog::fetchAvailablePlugins(
    DruvoPluginError *error) {
    return fetchAvailablePluginsFromURL(defaultDirectoryURL(), error);
}

std::optional<DruvoPluginInfoArray> DruvoPluginCatalog::fetchAvailablePluginsFromURL(
    const std::optional<std::string> &url, DruvoPluginError *error) {
    // Checked before the C call, which needs a string to point at, and so that a missing URL gets
    // its own message.
    if (!url || url->empty()) {
        store(error, DruvoPluginErrorFetch, "URL is required");
        return std::nullopt;
    }
    druvo_plugin_catalog *catalog = druvo_plugin_catalog_fetch_url(url->c_str());
    if (catalog == nullptr) {
        store(error, DruvoPluginErrorFetch, "failed to fetch plugin directory");
        return std::nullopt;
    }
    // The copy must be finished before the free, because to_array reads from the C catalogue's
    // entries.
    DruvoPluginInfoArray array = to_array(*catalog);
    druvo_plugin_catalog_free(catalog);
    return array;
}

DruvoPluginInfoArray DruvoPluginCatalog::installedPluginsWithBaseDirectory(
    const std::optional<std::string> &baseDirectory) {
    // An absent or empty base directory is passed as null. The pointer borrows from baseDirectory,
    // which outlives the call.
    const druvo_plugin_list_options options{
        baseDirectory && !baseDirectory->empty() ? baseDirectory->c_str() : nullptr, true, true};
    druvo_plugin_catalog *catalog = druvo_plugins_list_installed(&options);
    // With no error parameter, a null catalogue looks to the caller just like one with no plugins.
    if (catalog == nullptr) return {};
    DruvoPluginInfoArray array = to_array(*catalog);
    druvo_plugin_catalog_free(catalog);
    return array;
}

bool DruvoPluginCatalog::installPluginWithId(const std::optional<std::string> &pluginId,
                                             DruvoPluginError *error) {
    // Fixes allowUntrustedSource at false; a caller who wants it true must use
    // installPluginFromRepository.
    return installPluginFromRepository(pluginId, false, error);
}

bool DruvoPluginCatalog::installPluginFromRepository(
    const std::optional<std::string> &idOrRepository, bool allowUntrustedSource,
    DruvoPluginError *error) {
    if (!idOrRepository || idOrRepository->empty()) {
        store(error, DruvoPluginErrorInstall, "plugin id is required");
        return false;
    }
    const druvo_plugin_install_options options{allowUntrustedSource, true};
    // Zero-filled, so if the engine writes no message the first byte is still zero and the
    // fallback text is used. A return of 0 means success.
    char message[512] = {};
    if (druvo_plugin_install(idOrRepository->c_str(), &options, message, sizeof message) == 0) {
        return true;
    }
    store(error, DruvoPluginErrorInstall, message[0] != '\0' ? message : "install failed");
    return false;
}

bool DruvoPluginCatalog::uninstallPluginWithId(const std::optional<std::string> &pluginId,
                                               DruvoPluginError *error) {
    if (!pluginId || pluginId->empty()) {
        store(error, DruvoPluginErrorUninstall, "plugin id is required");
        return false;
    }
    char message[512] = {};
    if (druvo_plugin_uninstall(pluginId->c_str(), message, sizeof message) == 0) return true;
    store(error, DruvoPluginErrorUninstall, message[0] != '\0' ? message : "uninstall failed");
    return false;
}

std::optional<std::string> DruvoPluginCatalog::globalPluginsDirectory() {
    char buffer[1024] = {};
    // A non-zero return gives nullopt, and the buffer is then not read.
    if (druvo_plugin_global_directory(buffer, sizeof buffer) != 0) return std::nullopt;
    return std::string(buffer);
}

std::size_t Druvo::DruvoPluginInfo::hashValue() const {
    std::size_t seed = std::hash<std::string>{}(id);
    for (const auto *field : {&title, &description, &author, &homepage, &repo}) {
        // Presence is mixed in first, so an absent field adds 0 while an empty string adds 1 and
        // then its own hash. Equal values take the same steps and so get equal hashes.
        combine(seed, field->has_value() ? 1 : 0);
        if (field->has_value()) combine(seed, std::hash<std::string>{}(**field));
    }
    return seed;
}

std::string DruvoPluginManager::defaultDirectoryURL() {
    return DruvoPluginCatalog::defaultDirectoryURL();
}

std::optional<std::string> DruvoPluginManager::globalPluginsDirectory() {
    return DruvoPluginCatalog::globalPluginsDirectory();
}

std::vector<Druvo::DruvoPluginInfo> DruvoPluginManager::fetchAvailable() {
    DruvoPluginError error;
    // The catalogue fills error only on failure, and values_or_throw then throws a copy of it.
    const auto array = DruvoPluginCatalog::fetchAvailablePlugins(&error);
    return values_or_throw(array, error);
}

std::vector<Druvo::DruvoPluginInfo> DruvoPluginManager::fetchAvailable(const std::string &from) {
    DruvoPluginError error;
    const auto array = DruvoPluginCatalog::fetchAvailablePluginsFromURL(from, &error);
    return values_or_throw(array, error);
}

std::vector<Druvo::DruvoPluginInfo> DruvoPluginManager::installed(
    const std::optional<std::string> &baseDirectory) {
    // The catalogue reports no error for a listing, so there is none to throw here.
    return to_values(DruvoPluginCatalog::installedPluginsWithBaseDirectory(baseDirectory));
}

void DruvoPluginManager::install(const std::string &id) {
    DruvoPluginError error;
    if (!DruvoPluginCatalog::installPluginWithId(id, &error)) throw error;
}

void DruvoPluginManager::install(const std::string &idOrRepository, bool allowUntrustedSource) {
    DruvoPluginError error;
    const bool installed =
        allowUntrustedSource
            ? DruvoPluginCatalog::installPluginFromRepository(idOrRepository, true, &error)
            : DruvoPluginCatalog::installPluginWithId(idOrRepository, &error);
    if (!installed) throw error;
}

void DruvoPluginManager::uninstall(const std::string &id) {
    DruvoPluginError error;
    // An empty id also ends here, as the catalogue rejects it before calling the engine.
    if (!DruvoPluginCatalog::uninstallPluginWithId(id, &error)) throw error;
}
