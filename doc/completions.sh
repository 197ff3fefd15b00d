#!/bin/sh
# Writes the bash and zsh completion of vorle into a directory, from the usage text of the
# built program (each option letter with its line) and the long words below.
# Arguments: the built program, the output directory.
set -eu
prog=$1
out=$2
mkdir -p "$out"

# The long words, each with what it does.
long_words='--help	the usage
--version	the version line
--utf8	UTF-8 output in any locale
--sjis	the program'"'"'s own Shift-JIS and CR LF in pipes and files
--encoding=auto	tell each input'"'"'s encoding from its first bytes
--encoding=sjis	read every input as Shift-JIS
--encoding=utf8	read every input as UTF-8
--encoding=eucjp	read every input as EUC-JP
--encoding=jis	read every input as ISO-2022-JP
--encoding=utf16	read every input as UTF-16
--guess	each input'"'"'s name and encoding instead of its lines
--grep-status	exit 0 when a line matched, 1 when none did, 2 after a failure
--null	end each name of -l and -l- with NUL
--quiet	no messages or reports, but every question still asked
--color	the matched text in colour on a terminal
--color=auto	the matched text in colour on a terminal
--color=always	the matched text in colour, in pipes and files too
--color=never	no colour
--colour	the matched text in colour on a terminal
--colour=auto	the matched text in colour on a terminal
--colour=always	the matched text in colour, in pipes and files too
--colour=never	no colour'

# "-a:text" lines of the usage, as "-a<TAB>text"; the pager never waits on a pipe.
letters=$(LC_ALL=C.UTF-8 "$prog" </dev/null 2>/dev/null | LC_ALL=C sed -n 's/^\(-.\):\(.*\)$/\1	\2/p')
[ -n "$letters" ] || { echo "no option letters in the usage text" >&2; exit 1; }

# Single-quoted shell words: ' becomes '\''.
quote() { printf "'%s'" "$(printf '%s' "$1" | sed "s/'/'\\\\''/g")"; }

{
  echo '# bash completion for vorle: option letters with their usage lines, long words, files.'
  echo '_vorle_words=('
  printf '%s\n%s\n' "$letters" "$long_words" | while IFS='	' read -r word text; do
    printf '  %s\n' "$(quote "$word")"
  done
  echo ')'
  echo '_vorle_texts=('
  printf '%s\n%s\n' "$letters" "$long_words" | while IFS='	' read -r word text; do
    printf '  %s\n' "$(quote "$text")"
  done
  echo ')'
  cat <<'EOF'
_vorle() {
  # The word as typed up to the cursor ("--color=al" stays one word).
  local line=${COMP_LINE:0:COMP_POINT}
  local cur=${line##*[[:space:]]}
  COMPREPLY=()
  # The first word is the pattern; options and "/" words come after it.
  [[ $COMP_CWORD -ge 2 && $cur == -* ]] || return 0
  local i matches=() texts=()
  for i in "${!_vorle_words[@]}"; do
    if [[ ${_vorle_words[i]} == "$cur"* ]]; then
      matches+=("${_vorle_words[i]}")
      texts+=("${_vorle_texts[i]}")
    fi
  done
  if [[ ${#matches[@]} -gt 1 ]]; then
    # Several: each shown with its line (the common prefix is all that is put in).
    for i in "${!matches[@]}"; do COMPREPLY+=("${matches[i]}  ${texts[i]}"); done
  else
    COMPREPLY=("${matches[@]}")
  fi
  # bash splits words at "=": what it replaces is the part after the last one.
  if [[ $cur == *=* && $COMP_WORDBREAKS == *=* ]]; then
    for i in "${!COMPREPLY[@]}"; do COMPREPLY[i]=${COMPREPLY[i]#"${cur%=*}="}; done
  fi
}
complete -o default -F _vorle vorle
EOF
} >"$out/vorle.bash"

{
  echo '#compdef vorle'
  echo '# zsh completion for vorle: option letters with their usage lines, long words, files.'
  echo '_vorle() {'
  echo '  local -a options'
  echo '  options=('
  printf '%s\n%s\n' "$letters" "$long_words" | while IFS='	' read -r word text; do
    # _describe reads "\\" as a backslash and "\:" as a colon of the word.
    word=$(printf '%s' "$word" | sed 's/\\/\\\\/g; s/:/\\:/g')
    printf '    %s\n' "$(quote "$word:$text")"
  done
  echo '  )'
  cat <<'EOF'
  if (( CURRENT > 2 )) && [[ $PREFIX == -* ]]; then
    _describe -t options 'vorle option' options -S ''
  else
    _files
  fi
}
_vorle "$@"
EOF
} >"$out/_vorle"
