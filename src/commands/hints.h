#pragma once

// Lines on standard error that keep a user from being misled or stuck: an
// empty table, an output format that does not exist, a missing host
// configuration. Standard output never changes because of them.

#include <cstddef>
#include <ostream>
#include <string>

#include "config/client_config.h"

namespace drel::commands {

// The formats a list prints in; every other value prints a table.
inline constexpr const char* kListFormats = "table, listtable, json, yaml";

// Warns on err when output names no list format ("" is the default table).
void WarnUnknownListFormat(std::ostream& err, const std::string& output);

// When a table (or list table) shows no row, writes line to err; JSON and
// YAML answers speak for themselves.
void NoteNoRows(std::ostream& err, const std::string& output, std::size_t shown,
                const std::string& line);

// The namespace a command without --namespace works in: the namespace of the
// kubeconfig context, "default" when it names none; "" when the kubeconfig
// cannot be read (the command itself reports that).
std::string ContextNamespace(const config::ActiveCluster& cluster);

// The line that follows "no current context set": which host configuration
// file was read (or that there is none) and where the README explains it.
std::string NoContextHint(const config::Env& env);

// The line main prints after the error of a failed command when the error
// alone leaves the user stuck: set by the handler, which knows the command.
void SetNextStep(std::string line);
// The line set, once; "" when none was.
std::string TakeNextStep();

// The line that follows an error about the host tool's configuration or the
// management cluster's kubeconfig where the error alone leaves the user
// stuck: a configuration file that is not YAML (named), an active context
// that names no kubeconfig file, or a kubeconfig context that does not exist
// (named, as kubectl names it). "" for any other error.
std::string ConfigurationHint(const std::string& errorText, const config::Env& env);

}  // namespace drel::commands
