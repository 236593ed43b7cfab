#!/bin/sh
# The Pd test hosts: Pd 0.53.1, Debian 12's own version, built from Debian's
# source package into the build tree for every platform the externals are
# built for besides the native one, and run here headless:
#
#   linux-amd64-64    Linux, 64-bit floats        (runs natively)
#   linux-arm64-32    Linux on 64-bit ARM         (under qemu-aarch64)
#   linux-armhf-32    Linux on 32-bit ARM (ARMv7) (under qemu-arm)
#   windows-amd64-32  Windows, 32-bit floats      (MinGW-w64, under wine)
#   windows-amd64-64  Windows, 64-bit floats      (MinGW-w64, under wine)
#
# usage:
#   pd-hosts.sh deps                 installs the packages the hosts need
#                                    (install-deps.sh hosts) and adds apt's
#                                    source entries, for Pd's source
#   pd-hosts.sh source BUILD         fetches Pd's source (apt-get source)
#                                    into BUILD/hosts/source, once
#   pd-hosts.sh build HOST BUILD     builds HOST into BUILD/hosts/HOST
#   pd-hosts.sh wine-start BUILD     makes the wine prefix BUILD/hosts/wine
#                                    once, and keeps one wineserver running
#   pd-hosts.sh wine-stop BUILD      stops that wineserver
#   pd-hosts.sh wine-run BUILD PROGRAM [ARGS]
#                                    runs a Windows program in that prefix
#
# Each host is built once: a later call finds it and only checks it. Its
# folder holds a launcher, BUILD/hosts/HOST/pd, that takes Pd's own
# arguments and runs that Pd as the native one runs (under qemu or wine
# where it needs them), so that every test script can be pointed at it
# with --pd. Paths may be given as they are here: wine maps them to its
# drive Z:. The launcher does not limit the time Pd runs: whoever calls it
# does (every test script runs Pd under a timeout, and the patches it runs
# end with "pd quit").
set -e
src=$(cd "$(dirname "$0")/.." && pwd)
PD_VERSION=0.53.1

# The wine settings of every Windows run: the prefix in the build tree, no
# debug chatter, none of the desktop integration, .NET or Gecko installers.
wine_env() {
    WINEPREFIX=$1/hosts/wine
    WINEDEBUG=-all
    WINEDLLOVERRIDES="winemenubuilder.exe=d;mscoree=d;mshtml=d"
    export WINEPREFIX WINEDEBUG WINEDLLOVERRIDES
}

have_source_entry() {
    grep -rqs '^Types:.*deb-src' /etc/apt/sources.list.d/ ||
        grep -qs '^deb-src' /etc/apt/sources.list
}

# The source packages of the release apt already uses: its own entries
# (debian.sources or ubuntu.sources, or the Debian or Ubuntu lines of
# sources.list) again, as deb-src.
add_source_entry() {
    for f in /etc/apt/sources.list.d/debian.sources /etc/apt/sources.list.d/ubuntu.sources; do
        [ -f "$f" ] || continue
        sed 's/^Types:.*/Types: deb-src/' "$f" > "/etc/apt/sources.list.d/src-$(basename "$f")"
        echo "added /etc/apt/sources.list.d/src-$(basename "$f")"
    done
    if grep -Eqs '^deb .*(debian|ubuntu)' /etc/apt/sources.list; then
        sed -En 's/^deb (.*(debian|ubuntu))/deb-src \1/p' /etc/apt/sources.list \
            > /etc/apt/sources.list.d/src.list
        echo "added /etc/apt/sources.list.d/src.list"
    fi
}

deps() {
    sh "$src/scripts/install-deps.sh" hosts
    have_source_entry && return 0
    if [ "$(id -u)" != 0 ]; then
        echo "the Pd test hosts need Debian's source packages (apt-get source):" \
            "add deb-src entries to apt and run apt-get update, or make deps as root" >&2
        exit 1
    fi
    add_source_entry
    apt-get update -q
}

# Debian's Pd source, unpacked and patched once into BUILD/hosts/source.
pd_source() {
    hosts=$1/hosts
    dir=$(ls -d "$hosts"/source/puredata-$PD_VERSION* 2>/dev/null | head -n 1)
    if [ -z "$dir" ] || [ ! -f "$dir/src/m_pd.h" ]; then
        echo "fetching Pd's source: apt-get source puredata (Debian 12: Pd $PD_VERSION)" >&2
        rm -rf "$hosts/source"
        mkdir -p "$hosts/source"
        (cd "$hosts/source" && apt-get source -q puredata >&2)
        dir=$(ls -d "$hosts"/source/puredata-$PD_VERSION* 2>/dev/null | head -n 1)
        [ -n "$dir" ] || { echo "apt-get source gave no Pd $PD_VERSION" >&2; exit 1; }
    fi
    echo "$dir"
}

# The sources of Pd itself, without the audio and MIDI back ends, as Pd's
# makefile.mingw lists them.
mingw_sources() {
    sed -n '/^SRC = /,/^$/p' "$1/makefile.mingw" | sed 's/^SRC = //; s/\\//g'
}

build_linux() {   # HOSTDIR SOURCE CC FLOATSIZE JOBS
    rm -rf "$1/src" "$1/obj" "$1/bin"
    cp -r "$2/src" "$1/src"
    # Pd's own makefile, without ALSA and OSS: the dummy audio back end.
    make -C "$1/src" -f makefile.gnu -j"$5" pd ALSA=false OSS=false \
        CC="$3" MORECFLAGS="-DPD_FLOATSIZE=$4" >"$1/build.log" 2>&1 ||
        { tail -n 30 "$1/build.log" >&2; exit 1; }
}

build_windows() {   # HOSTDIR SOURCE FLOATSIZE JOBS
    rm -rf "$1/src" "$1/obj" "$1/bin"
    cp -r "$2/src" "$1/src"
    mkdir -p "$1/obj" "$1/bin"
    cc=x86_64-w64-mingw32-gcc-win32
    # The flags of Pd's makefile.mingw, with the dummy audio and MIDI back
    # ends in place of PortAudio, PortMidi and ASIO.
    flags="-DPD -DPD_INTERNAL -DWINVER=0x0502 -DUSEAPI_DUMMY -mms-bitfields"
    flags="$flags -O3 -funroll-loops -fomit-frame-pointer -w -DPD_FLOATSIZE=$3"
    { mingw_sources "$1/src"; echo s_audio_paring.c s_audio_dummy.c s_midi_dummy.c; } |
        tr ' ' '\n' | grep '\.c$' | grep -v '^s_entry\.c$' |
        (cd "$1/src" && xargs -P "$4" -I{} sh -c \
            "$cc $flags -c -o ../obj/\$(basename {} .c).o {}") >"$1/build.log" 2>&1 ||
        { tail -n 30 "$1/build.log" >&2; exit 1; }
    # pd.dll holds all of Pd, exporting every function, as Pd's own Windows
    # build; pd.com is the console program that calls it.
    (cd "$1/obj" && $cc -shared -o ../bin/pd.dll *.o -Wl,--export-all-symbols \
        -Wl,--out-implib=../bin/libpd.dll.a -lws2_32 -lwinmm -lole32 \
        -static-libgcc -Wl,-Bstatic -lpthread -Wl,-Bdynamic) >>"$1/build.log" 2>&1 &&
    (cd "$1/src" && $cc $flags -c -o ../obj/s_entry.o s_entry.c &&
        $cc -o ../bin/pd.com ../obj/s_entry.o ../bin/libpd.dll.a) >>"$1/build.log" 2>&1 ||
        { tail -n 30 "$1/build.log" >&2; exit 1; }
}

launcher() {   # HOSTDIR BUILD RUN...
    dir=$1; build=$2; shift 2
    {
        echo "#!/bin/sh"
        echo "# Pd $PD_VERSION for $(basename "$dir"), built by scripts/pd-hosts.sh."
        case $(basename "$dir") in
        windows-*)
            echo "WINEPREFIX='$build/hosts/wine'; WINEDEBUG=-all"
            echo "WINEDLLOVERRIDES='winemenubuilder.exe=d;mscoree=d;mshtml=d'"
            echo "export WINEPREFIX WINEDEBUG WINEDLLOVERRIDES"
            # With no wineserver running, wine's services start with the
            # next program and keep its output open: start them apart.
            # (The server's socket is in a folder named after the prefix's
            # device and inode.)
            echo 'server=server-$(stat -c %D "$WINEPREFIX")-$(printf %x "$(stat -c %i "$WINEPREFIX")")'
            echo 'ls /tmp/wine-*/"$server"/socket /tmp/.wine-*/"$server"/socket >/dev/null 2>&1 ||'
            echo '    wine cmd.exe /c exit </dev/null >/dev/null 2>&1'
            ;;
        esac
        echo "exec $* \"\$@\""
    } > "$dir/pd.tmp"
    chmod +x "$dir/pd.tmp"
    mv "$dir/pd.tmp" "$dir/pd"
}

build() {
    host=$1
    build=$(mkdir -p "$2" && cd "$2" && pwd)
    jobs=$(nproc 2>/dev/null || echo 2)
    dir=$build/hosts/$host
    case $host in
    linux-amd64-64) exe=bin/pd; run="$dir/bin/pd" ;;
    linux-arm64-32) exe=bin/pd; run="qemu-aarch64 -L /usr/aarch64-linux-gnu $dir/bin/pd" ;;
    linux-armhf-32) exe=bin/pd; run="qemu-arm -L /usr/arm-linux-gnueabihf $dir/bin/pd" ;;
    windows-amd64-32|windows-amd64-64) exe=bin/pd.com; run="wine $dir/bin/pd.com" ;;
    *) echo "$0: unknown host '$host'" >&2; exit 2 ;;
    esac
    stamp="Pd $PD_VERSION $host $(cksum < "$0")"
    if [ -x "$dir/$exe" ] && [ "$(cat "$dir/stamp" 2>/dev/null)" = "$stamp" ]; then
        launcher "$dir" "$build" "$run"
        echo "Pd host $host: built before, in $dir"
        return 0
    fi
    mkdir -p "$dir"
    source=$(pd_source "$build")
    echo "building the Pd host $host from $source (once; kept in $dir)"
    start=$(date +%s)
    case $host in
    linux-amd64-64) build_linux "$dir" "$source" gcc 64 "$jobs" ;;
    linux-arm64-32) build_linux "$dir" "$source" aarch64-linux-gnu-gcc 32 "$jobs" ;;
    linux-armhf-32) build_linux "$dir" "$source" arm-linux-gnueabihf-gcc 32 "$jobs" ;;
    windows-amd64-32) build_windows "$dir" "$source" 32 "$jobs" ;;
    windows-amd64-64) build_windows "$dir" "$source" 64 "$jobs" ;;
    esac
    rm -rf "$dir/src"
    echo "$stamp" > "$dir/stamp"
    launcher "$dir" "$build" "$run"
    echo "Pd host $host built in $(($(date +%s) - start)) s"
}

wine_start() {
    build=$(mkdir -p "$1" && cd "$1" && pwd)
    wine_env "$build"
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
        echo "making the wine prefix $WINEPREFIX (once, about 10 s)"
        mkdir -p "$WINEPREFIX"
        wineboot -i >"$build/hosts/wineboot.log" 2>&1 ||
            { tail -n 30 "$build/hosts/wineboot.log" >&2; exit 1; }
    fi
    # One wineserver for all the Windows runs, so that each does not wait
    # for wine's services to start; it holds none of this script's output.
    # A server still running (from wineboot, or one that would end by
    # itself) is stopped first: a second one cannot start beside it.
    wineserver -k >/dev/null 2>&1 || true
    wineserver -p </dev/null >/dev/null 2>&1
    # The first program wine runs starts its services, which stay on and
    # keep that program's output open: started here, they hold /dev/null,
    # not the output pipe of a test that waits for it to close.
    wine cmd.exe /c exit </dev/null >/dev/null 2>&1
    echo "wineserver running for $WINEPREFIX"
}

wine_stop() {
    build=$(cd "$1" && pwd)
    wine_env "$build"
    [ -d "$WINEPREFIX" ] && wineserver -k >/dev/null 2>&1 || true
    echo "wineserver stopped"
}

case $1 in
deps) deps ;;
source) [ -n "$2" ] || exit 2; mkdir -p "$2"; pd_source "$(cd "$2" && pwd)" ;;
build) [ -n "$3" ] || { echo "usage: $0 build HOST BUILD" >&2; exit 2; }; build "$2" "$3" ;;
wine-start) [ -n "$2" ] || exit 2; wine_start "$2" ;;
wine-stop) [ -n "$2" ] || exit 2; wine_stop "$2" ;;
wine-run) [ -n "$3" ] || exit 2; wine_env "$(cd "$2" && pwd)"; shift 2; exec wine "$@" ;;
*) echo "usage: $0 deps | source BUILD | build HOST BUILD | wine-start BUILD | wine-stop BUILD" >&2; exit 2 ;;
esac
