// The plugin catalogue for application code: the remote catalogue, the
// installed plugins, installing and removing. DruvoPluginCatalog works on
// shared DruvoPluginInfo objects and reports failures through an optional
// error out-parameter; DruvoPluginManager gives the same as values and
// throws. Everything runs on the caller's thread and blocks while the engine
// runs curl or git.
#pragma once

#include <cstddef>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bindings/druvo_interface.h"

struct druvo_plugin_info;

inline constexpr const char *kDruvoPluginErrorDomain = "DruvoPluginErrorDomain";

// Codes of DruvoPluginErrorDomain.
enum DruvoPluginErrorCode { DruvoPluginErrorFetch = 1, DruvoPluginErrorInstall = 2, DruvoPluginErrorUninstall = 3 };

// An error of the catalogue: its domain, code and localized description.
class DruvoPluginError : public std::exception {
public:
    DruvoPluginError() = default;
    DruvoPluginError(int code, std::string message)
        : code_(code), message_(std::move(message)) {}

    const std::string &domain() const { return domain_; }
    int code() const { return code_; }
    const std::string &localizedDescription() const { return message_; }
    const char *what() const noexcept override { return message_.c_str(); }

    bool operator==(const DruvoPluginError &other) const {
        return domain_ == other.domain_ && code_ == other.code_ && message_ == other.message_;
    }

private:
    std::string domain_ = kDruvoPluginErrorDomain;
    int code_ = 0;
    std::string message_;
};

// One catalogue entry, shared by reference; the strings are copies.
class DruvoPluginInfo {
public:
    // Nothing for a missing record or one without an id.
    static std::shared_ptr<DruvoPluginInfo> infoWithCStruct(const druvo_plugin_info *info);

    std::optional<std::string> pluginId;
    std::optional<std::string> title;
    std::optional<std::string> pluginDescription;
    std::optional<std::string> author;
    std::optional<std::string> homepage;
    std::optional<std::string> repo;

    // infoWithCStruct is the way to make one.
    struct Private {};
    explicit DruvoPluginInfo(Private) {}
};

using DruvoPluginInfoArray = std::vector<std::shared_ptr<DruvoPluginInfo>>;

struct DruvoPluginCatalog {
    static std::string defaultDirectoryURL();
    static std::optional<DruvoPluginInfoArray> fetchAvailablePlugins(DruvoPluginError *error);
    static std::optional<DruvoPluginInfoArray> fetchAvailablePluginsFromURL(
        const std::optional<std::string> &url, DruvoPluginError *error);
    static DruvoPluginInfoArray installedPluginsWithBaseDirectory(
        const std::optional<std::string> &baseDirectory);
    static bool installPluginWithId(const std::optional<std::string> &pluginId,
                                    DruvoPluginError *error);
    static bool installPluginFromRepository(const std::optional<std::string> &idOrRepository,
                                            bool allowUntrustedSource, DruvoPluginError *error);
    static bool uninstallPluginWithId(const std::optional<std::string> &pluginId,
                                      DruvoPluginError *error);
    static std::optional<std::string> globalPluginsDirectory();
};

// The entry as a value, apart from the shared class of the same name.
struct Druvo::DruvoPluginInfo {
    std::string id;
    std::optional<std::string> title;
    std::optional<std::string> description;
    std::optional<std::string> author;
    std::optional<std::string> homepage;
    std::optional<std::string> repo;

    bool operator==(const DruvoPluginInfo &) const = default;
    // id, then for each optional field a presence marker and the text.
    std::size_t hashValue() const;
};

template <>
struct std::hash<Druvo::DruvoPluginInfo> {
    std::size_t operator()(const Druvo::DruvoPluginInfo &info) const { return info.hashValue(); }
};

// Static members over DruvoPluginCatalog that throw its DruvoPluginError.
struct DruvoPluginManager {
    static std::string defaultDirectoryURL();
    static std::optional<std::string> globalPluginsDirectory();
    static std::vector<Druvo::DruvoPluginInfo> fetchAvailable();
    static std::vector<Druvo::DruvoPluginInfo> fetchAvailable(const std::string &from);
    static std::vector<Druvo::DruvoPluginInfo> installed(
        const std::optional<std::string> &baseDirectory = std::nullopt);
    static void install(const std::string &id);
    static void install(const std::string &idOrRepository, bool allowUntrustedSource);
    static void uninstall(const std::string &id);
};
