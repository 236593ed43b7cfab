#!/bin/sh
# Installs the library folder: install.sh LIBFOLDER DEST
# LIBFOLDER is a built one (build/streamfit); DEST is the streamfit folder
# to make, for example ~/.local/lib/pd/extra/streamfit. It gets the
# externals, the help patches, the README and the licence; files of an
# earlier install that are no longer built are removed with the folder.
set -e

src=$1
dest=$2
top=$(dirname "$0")/..
if [ -z "$src" ] || [ -z "$dest" ]; then
    echo "usage: $0 LIBFOLDER DEST" >&2
    exit 2
fi

externals=$(find "$src" -maxdepth 1 -type f \( -name '*.pd_linux' \
    -o -name '*.linux-amd64-64.so' -o -name '*.pd_darwin' -o -name '*.dll' \) \
    | sort)
if [ -z "$externals" ]; then
    echo "$0: no externals in $src: build first (make)" >&2
    exit 1
fi

# Only ever remove a folder that is a streamfit folder.
case "$dest" in
    */streamfit) ;;
    *) echo "$0: $dest: the destination must be a folder named streamfit" >&2
       exit 2 ;;
esac
rm -rf "$dest"
mkdir -p "$dest"
for f in $externals; do
    install -m 755 "$f" "$dest/"
done
for f in "$src"/*-help.pd "$top/README.md" "$top/LICENSE"; do
    if [ -f "$f" ]; then
        install -m 644 "$f" "$dest/"
    fi
done
echo "installed into $dest:"
ls "$dest"
