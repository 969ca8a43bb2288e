# bash completion for hushcut: its commands, each command's flags, and the values they take.
_hushcut() {
  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}
  local commands="analyze split mark check help"
  local analysis="--threshold-db --min-silence --min-chapter --padding --max-chapter --chapters
    --target-chapter --options --preset --classic --threads"
  if [ "$COMP_CWORD" -eq 1 ]; then
    COMPREPLY=($(compgen -W "$commands -h --help --version" -- "$cur"))
    return
  fi
  local command=${COMP_WORDS[1]} flags
  case $command in
    analyze) flags="-h --help -f --format --titles --page-dir -j --jobs -q --quiet $analysis" ;;
    split) flags="-h --help --markers --titles --chapters-file --format --name --manifest --force -q --quiet $analysis" ;;
    mark) flags="-h --help --titles --chapters-file --drop-unsupported --force -q --quiet $analysis" ;;
    check) flags="-h --help --rules -f --format -q --quiet" ;;
    help)
      [ "$COMP_CWORD" -eq 2 ] && COMPREPLY=($(compgen -W "analyze split mark check" -- "$cur"))
      return ;;
    *) return ;;
  esac
  case $command:$prev in
    analyze:-f | analyze:--format)
      COMPREPLY=($(compgen -W "table json cue audacity ffmetadata vtt podcast youtube html svg" -- "$cur"))
      return ;;
    split:--markers)
      COMPREPLY=($(compgen -W "cue audacity ffmetadata vtt podcast youtube" -- "$cur"))
      return ;;
    split:--format)
      COMPREPLY=($(compgen -W "copy wav flac wav16" -- "$cur"))
      return ;;
    check:-f | check:--format)
      COMPREPLY=($(compgen -W "table json" -- "$cur"))
      return ;;
    check:--rules)
      COMPREPLY=($(compgen -W "audiobook podcast" -- "$cur"))
      return ;;
    *:--preset)
      COMPREPLY=($(compgen -W "audiobook podcast lecture asr" -- "$cur"))
      return ;;
    *:--titles|*:--chapters-file|*:--manifest)
      COMPREPLY=($(compgen -f -- "$cur"))
      return ;;
    *:--page-dir)
      COMPREPLY=($(compgen -d -- "$cur"))
      return ;;
    *:--threshold-db | *:--min-silence | *:--min-chapter | *:--padding | *:--max-chapter | \
    *:--chapters | *:--target-chapter | *:--options | *:--threads | *:-j | *:--jobs | *:--name)
      return ;;
  esac
  if [[ $cur == -* ]]; then
    COMPREPLY=($(compgen -W "$flags" -- "$cur"))
  else
    COMPREPLY=($(compgen -f -- "$cur"))
  fi
}
complete -o filenames -F _hushcut hushcut
