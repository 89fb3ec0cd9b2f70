// The shell side of the completion protocol: each script collects the words
// typed so far, runs `<program> __complete <words>` (`__completeNoDesc` when
// descriptions are off; standard error discarded), and turns the candidates
// and the directive into the shell's own completion calls. The typed words
// are passed as arguments, never evaluated.

#include <string>

#include "cli/completion.h"

namespace drel::cli {

namespace {

// The program's name as a shell identifier.
std::string FunctionName(const std::string& program) {
  // Each byte other than an ASCII letter or digit becomes one underscore, so "my-tool" and
  // "my.tool" both give "my_tool". A leading digit may stay because the scripts put `_` or `__` in
  // front of the result.
  std::string out;
  for (char c : program) {
    bool word = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    out += word ? c : '_';
  }
  return out;
}

// Fills in a script template: the program's name goes in verbatim where users type it, its
// identifier form goes into function names, and the request word goes into the call. The text is
// taken by value because it is edited in place.
std::string Fill(std::string text, const std::string& program, bool descriptions) {
  const std::string fn = FunctionName(program);
  // The choice is fixed when the script is generated; to switch descriptions on or off later, the
  // user has to generate the script again.
  const std::string request = descriptions ? kCompleteCmdName : kCompleteNoDescCmdName;
  for (auto [key, value] : {std::pair<std::string, std::string>{"@PROG@", program},
                            std::pair<std::string, std::string>{"@FN@", fn},
                            std::pair<std::string, std::string>{"@REQ@", request}}) {
    // The search resumes behind the inserted text, so a value that contains its own key cannot
    // make the loop run forever. With the program "ab", a key found at 10 shrinks from six
    // characters to two and the search goes on at 12.
    for (size_t p = text.find(key); p != std::string::npos; p = text.find(key, p + value.size())) {
      text.replace(p, key.size(), value);
    }
  }
  return text;
}

// The words before the cursor's word go out first, then `$cur` in quotes, so that an empty word
// still counts as an argument. The text after the last colon is the directive; anything but a
// number becomes 0, so a program that fails leads to file names. Bits 8 and 16 are handled before
// the candidates are matched, because there the candidates are extensions or a directory.
// `"$program"` is quoted and gets no tilde expansion, hence the $HOME step. For `--out=js` the
// reply is `json` when "=" breaks words, otherwise `--out=json`.
constexpr const char* kBash =
    R"SH(# bash completion for @PROG@                                -*- shell-script -*-
#
# Load it in the current shell:   source <(@PROG@ completion bash)
# or install it for every shell:  @PROG@ completion bash > /usr/share/bash-completion/completions/@PROG@

# The words up to the cursor when bash-completion is not loaded (no quote handling).
__@FN@_words() {
    local line=${COMP_LINE:0:COMP_POINT}
    read -r -a words <<< "$line"
    if [[ -z $line || $line == *[[:space:]] ]]; then
        words+=("")
    fi
    cword=$(( ${#words[@]} - 1 ))
    cur=${words[cword]}
}

__@FN@_complete() {
    local cur prev words cword
    if declare -F _get_comp_words_by_ref >/dev/null 2>&1; then
        _get_comp_words_by_ref -n =: cur prev words cword
    else
        __@FN@_words
    fi
    COMPREPLY=()

    local program=${words[0]}
    if [[ $program == "~/"* ]]; then
        program=$HOME/${program#"~/"}
    fi
    local out
    out=$("$program" @REQ@ "${words[@]:1:cword-1}" "$cur" 2>/dev/null)
    local directive=${out##*:}
    out=${out%:*}
    if [[ ! $directive =~ ^[0-9]+$ ]]; then
        directive=0
    fi
    if (( directive & 1 )); then
        return
    fi

    local -a comps=()
    local line
    while IFS='' read -r line; do
        if [[ -n $line ]]; then
            comps+=("${line%%$'\t'*}")
        fi
    done <<< "$out"

    if (( directive & 8 )); then
        local ext
        ext=$(IFS='|'; echo "${comps[*]}")
        if declare -F _filedir >/dev/null 2>&1; then
            _filedir "@($ext)"
        else
            compopt -o default
        fi
        return
    fi
    if (( directive & 16 )); then
        if declare -F _filedir >/dev/null 2>&1; then
            if (( ${#comps[@]} == 1 )) && [[ -n ${comps[0]} ]]; then
                pushd "${comps[0]}" >/dev/null 2>&1 && _filedir -d && popd >/dev/null 2>&1
            else
                _filedir -d
            fi
        else
            compopt -o dirnames
        fi
        return
    fi

    # A flag value typed as --flag=value: bash replaces only the value when
    # "=" breaks words, the whole word otherwise.
    local prefix="" value=$cur
    if [[ $cur == -*=* ]]; then
        prefix=${cur%%=*}=
        value=${cur#*=}
        if [[ $COMP_WORDBREAKS == *=* ]]; then
            prefix=""
        fi
    fi
    local comp
    for comp in "${comps[@]}"; do
        if [[ $comp == "$value"* ]]; then
            COMPREPLY+=("$prefix$comp")
        fi
    done
    if declare -F __ltrim_colon_completions >/dev/null 2>&1; then
        __ltrim_colon_completions "$cur"
    fi

    if (( ${#COMPREPLY[@]} == 0 )); then
        if (( ! (directive & 4) )); then
            compopt -o default
        fi
        return
    fi
    if (( directive & 2 )); then
        compopt -o nospace
    fi
    if (( directive & 32 )); then
        compopt -o nosort 2>/dev/null
    fi
}

complete -F __@FN@_complete @PROG@

# ex: ts=4 sw=4 et filetype=sh
)SH";

// The (Q) flags strip one level of quoting, so the program receives the values and not their
// quoted spelling. _describe splits name from description at the first unescaped colon, so colons
// in names are escaped: `a:b` with a description is passed as `a\:b:description`. For
// `--flag=value`, compset moves everything up to the "=" out of PREFIX; without it the bare values
// would be matched against the whole word. -V keeps the candidates in the order given for bit 32.
constexpr const char* kZsh = R"SH(#compdef @PROG@
# zsh completion for @PROG@
#
# Load it in the current shell:   source <(@PROG@ completion zsh)
# or install it as a file named _@PROG@ in a directory of $fpath.

_@FN@() {
    local -a comps
    local out directive line name desc
    out=$("${words[1]}" @REQ@ "${(@Q)words[2,CURRENT-1]}" "${(Q)PREFIX}" 2>/dev/null)
    directive=${out##*:}
    out=${out%:*}
    [[ $directive == <-> ]] || directive=0
    (( directive & 1 )) && return 1

    for line in "${(@f)out}"; do
        [[ -z $line ]] && continue
        name=${line%%$'\t'*}
        desc=""
        [[ $line == *$'\t'* ]] && desc=${line#*$'\t'}
        comps+=("${name//:/\\:}${desc:+:$desc}")
    done

    if (( directive & 8 )); then
        local -a exts
        for line in "${comps[@]}"; do exts+=("*.${line%%:*}"); done
        _files -g "(${(j:|:)exts})"
        return
    fi
    if (( directive & 16 )); then
        if (( ${#comps} == 1 )); then
            _files -/ -W "${comps[1]%%:*}"
        else
            _files -/
        fi
        return
    fi
    if (( ${#comps} == 0 )); then
        (( directive & 4 )) && return 1
        _files
        return
    fi
    [[ $PREFIX == -*=* ]] && compset -P '*='
    local -a opts
    (( directive & 2 )) && opts+=(-S '')
    if (( directive & 32 )); then
        _describe -V -t values 'completions' comps "${opts[@]}"
    else
        _describe -t values 'completions' comps "${opts[@]}"
    fi
}

# Installed as the file _@PROG@, zsh autoloads it under that name at the
# first Tab, which must complete too; sourced, it registers the function.
if [[ $funcstack[1] == _@FN@ || $funcstack[1] == _@PROG@ ]]; then
    _@FN@ "$@"
else
    compdef _@FN@ @PROG@
fi
)SH";

// Fish splits the output into a list by lines, so the directive is the last element and must be
// erased before the loops treat the rest as candidates. Fish replaces the whole token, which is
// why `--out=` is put back in front of each value. The -f at the end turns off fish's own file
// completion, so the function has to call __fish_complete_path itself when nothing was printed and
// bit 4 is clear. The `-e` line drops earlier registrations, so loading the script twice does not
// double them.
constexpr const char* kFish = R"SH(# fish completion for @PROG@
#
# Load it in the current shell:   @PROG@ completion fish | source
# or install it as ~/.config/fish/completions/@PROG@.fish

function __@FN@_complete
    set -l words (commandline -opc)
    set -l cur (commandline -ct)
    set -l program $words[1]
    set -e words[1]
    set -l out ($program @REQ@ $words $cur 2>/dev/null)
    set -l directive (string replace -r '^:' '' -- $out[-1])
    if not string match -qr '^[0-9]+$' -- "$directive"
        set directive 0
    end
    set -e out[-1]
    if test (math "bitand($directive, 1)") -ne 0
        return
    end
    if test (math "bitand($directive, 16)") -ne 0
        __fish_complete_directories $cur
        return
    end
    if test (math "bitand($directive, 8)") -ne 0
        for ext in $out
            __fish_complete_suffix $cur .$ext
        end
        return
    end
    set -l prefix ''
    if string match -qr -- '^-.*=' $cur
        set prefix (string replace -r -- '=.*' '=' $cur)
    end
    set -l n 0
    for line in $out
        test -n "$line"; or continue
        echo -- "$prefix$line"
        set n (math $n + 1)
    end
    if test $n -eq 0; and test (math "bitand($directive, 4)") -eq 0
        __fish_complete_path $cur
    end
end

complete -c @PROG@ -e
complete -c @PROG@ -f -a '(__@FN@_complete)'
)SH";

// Elements that start at or behind the cursor are dropped, and the word being completed is
// appended once at the end, as an empty string after a space. The output is an array of lines
// whose last one is the directive; TryParse leaves 0 if it is no number. PowerShell adds no space
// after a completion, so the script appends one unless bit 2 is set: `--out=js` becomes
// `--out=json ` with the space.
constexpr const char* kPowerShell = R"SH(# powershell completion for @PROG@
#
# Load it in the current shell:   @PROG@ completion powershell | Out-String | Invoke-Expression

Register-ArgumentCompleter -CommandName '@PROG@' -Native -ScriptBlock {
    param($WordToComplete, $CommandAst, $CursorPosition)

    $elements = @($CommandAst.CommandElements | Where-Object { $_.Extent.StartOffset -lt $CursorPosition })
    $program = $elements[0].ToString()
    $words = @()
    foreach ($e in ($elements | Select-Object -Skip 1)) {
        if ($e.Extent.EndOffset -lt $CursorPosition -or $WordToComplete -eq '') { $words += $e.ToString() }
    }
    $words += $WordToComplete

    $out = @(& $program @REQ@ @words 2>$null)
    if ($out.Count -eq 0) { return }
    $directive = 0
    [int]::TryParse(($out[-1] -replace '^:', ''), [ref]$directive) | Out-Null
    $out = @($out | Select-Object -SkipLast 1)
    if (($directive -band 1) -ne 0) { return }

    $prefix = ''
    if ($WordToComplete -match '^-.*=') { $prefix = $WordToComplete -replace '=.*', '=' }
    $results = @()
    foreach ($line in $out) {
        if ($line -eq '') { continue }
        $name, $desc = $line -split "`t", 2
        if (-not $desc) { $desc = ' ' }
        $value = if (($directive -band 2) -eq 0) { "$prefix$name " } else { "$prefix$name" }
        $results += [System.Management.Automation.CompletionResult]::new($value, $name, 'ParameterValue', $desc)
    }
    if ($results.Count -eq 0 -and ($directive -band 4) -eq 0) {
        return Get-ChildItem -Path "$WordToComplete*" -ErrorAction SilentlyContinue |
            ForEach-Object { [System.Management.Automation.CompletionResult]::new($_.Name, $_.Name, 'ProviderItem', $_.Name) }
    }
    $results
}
)SH";

}  // namespace

// The script cuts every candidate at its first tab, so `descriptions` changes the request sent but
// not what bash shows.
std::string BashCompletionScript(const std::string& program, bool descriptions) {
  return Fill(kBash, program, descriptions);
}
std::string ZshCompletionScript(const std::string& program, bool descriptions) {
  return Fill(kZsh, program, descriptions);
}
// Candidate lines are echoed with their tab, which is fish's own separator between a completion
// and its description.
std::string FishCompletionScript(const std::string& program, bool descriptions) {
  return Fill(kFish, program, descriptions);
}
// A candidate without a description gets a single space as its tooltip, because CompletionResult
// rejects an empty one.
std::string PowerShellCompletionScript(const std::string& program, bool descriptions) {
  return Fill(kPowerShell, program, descriptions);
}

}  // namespace drel::cli
