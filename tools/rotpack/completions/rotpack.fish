# fish completion for rotpack(1)

set -l commands pack unpack verify list cat test
set -l no_command "not __fish_seen_subcommand_from $commands"

complete -c rotpack -f
complete -c rotpack -n $no_command -a pack -d 'Pack a file or a directory tree into an archive'
complete -c rotpack -n $no_command -a unpack -d 'Unpack an archive, or chosen members, below a folder'
complete -c rotpack -n $no_command -a verify -d 'Check that an archive holds exactly what a source holds'
complete -c rotpack -n $no_command -a list -d 'List the folders and files of an archive'
complete -c rotpack -n $no_command -a cat -d 'Write members of an archive to standard output'
complete -c rotpack -n $no_command -a test -d 'Check that the password opens an archive'

complete -c rotpack -s q -l quiet -d 'No progress bar and no summary'
complete -c rotpack -n '__fish_seen_subcommand_from pack unpack verify list test' -s v -l verbose -d 'More detail: each entry as it is done; sizes for list'
complete -c rotpack -l password-file -r -F -d 'Read the password from the first line of FILE'
complete -c rotpack -l password-stdin -d 'Read the password from the first line of standard input'
complete -c rotpack -l password-ansi -d 'The password in the code page Windows hosts use'
complete -c rotpack -s h -l help -d 'Show the help'
complete -c rotpack -n $no_command -l version -d 'Show the version'

complete -c rotpack -n '__fish_seen_subcommand_from pack' -s n -l dry-run -d 'Show what would be packed; write nothing'
complete -c rotpack -n '__fish_seen_subcommand_from pack unpack verify' -s j -l jobs -x -d 'Use this many threads'
complete -c rotpack -n '__fish_seen_subcommand_from pack unpack' -l no-sync -d 'Leave syncing to the disk to the system'
complete -c rotpack -n '__fish_seen_subcommand_from unpack' -s f -l force -d 'Write into a target that already holds files'
complete -c rotpack -n '__fish_seen_subcommand_from unpack' -s O -l to-stdout -d 'Members to standard output'
complete -c rotpack -n '__fish_seen_subcommand_from list' -s l -l long -d "Each file's size before its path"
complete -c rotpack -n '__fish_seen_subcommand_from list' -l json -d 'One JSON object a line for each entry'
complete -c rotpack -n '__fish_seen_subcommand_from list' -s 0 -l null -d 'Paths ended by NUL bytes'

# Operands are paths; members of an archive are not offered, since reading
# them needs the password.
complete -c rotpack -n "__fish_seen_subcommand_from $commands" -F
