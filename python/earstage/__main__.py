"""The command line: ``python3 -m earstage corpus ...`` (``earstage corpus
...`` once installed); ``--help`` tells the rest.

Exit status: 0 when every input is done, 1 when any failed, 2 for a call
refused before anything ran, 130 after Ctrl-C.
"""

import argparse
import signal
import sys

DESCRIPTION = """\
Runs a chain over every sound file that INPUT names (files, folders, patterns
such as 'talks/**/*.flac'; a folder gives every sound file below it), one
result folder per file in OUT, with OUT/corpus.json the manifest. A rerun
skips what is done for the same content, chain and version, resumes what was
cut short and redoes the rest."""


def _parser():
    from ._version import __version__

    parser = argparse.ArgumentParser(prog="earstage", description="earstage from the shell.")
    parser.add_argument("--version", action="version", version=f"earstage {__version__}")
    commands = parser.add_subparsers(dest="command", required=True, metavar="COMMAND")
    p = commands.add_parser("corpus", help="run a chain over a corpus of sound files",
                            description=DESCRIPTION)
    p.add_argument("inputs", nargs="*", metavar="INPUT", help="a file, folder or pattern")
    p.add_argument("-c", "--chain", required=True,
                   help="the chain description: a JSON file, or its text")
    p.add_argument("-o", "--out", required=True, help="the output folder")
    p.add_argument("-l", "--list", action="append", default=[], metavar="FILE", dest="lists",
                   help="a file of inputs, one a line, relative to its folder ('-': "
                        "standard input); may be repeated")
    p.add_argument("--ext", help="the extensions a folder's scan takes, comma-separated "
                                 "(default: every sound format's)")
    where = p.add_mutually_exclusive_group()
    where.add_argument("--scheduler", metavar="ADDRESS",
                       help="run on the Dask cluster of this scheduler (tcp://host:port)")
    where.add_argument("--no-dask", action="store_true",
                       help="no Dask: one file after another in this process")
    p.add_argument("-w", "--workers", type=int,
                   help="worker processes of the local cluster (default: one per core, "
                        "at most one per file)")
    p.add_argument("--threads-per-worker", type=int, help="threads of each worker (default 1)")
    p.add_argument("-t", "--threads", type=int,
                   help="the engine's threads for each file (default: the cores shared out)")
    p.add_argument("--block", type=int, help="the engine's samples per block")
    p.add_argument("--no-sync", action="store_true",
                   help="do not flush the results to the disk as they are written")
    p.add_argument("-q", "--quiet", action="store_true", help="no progress bar")
    return parser


def corpus_command(args):
    from .corpus import corpus
    from .errors import ModuleError

    dask = args.scheduler if args.scheduler else not args.no_dask
    try:
        summary = corpus(args.inputs, args.chain, args.out, lists=args.lists,
                         extensions=args.ext.split(",") if args.ext else None, dask=dask,
                         workers=args.workers, threads_per_worker=args.threads_per_worker,
                         threads=args.threads, block=args.block, durable=not args.no_sync,
                         progress=False if args.quiet else None)
    except KeyboardInterrupt:
        signal.signal(signal.SIGINT, signal.SIG_IGN)  # a Ctrl-C again changes nothing now
        print(f"earstage corpus: interrupted; what was done is kept in '{args.out}': run "
              "again to finish", file=sys.stderr)
        return 130
    except ModuleError as e:
        if getattr(e, "summary", None) is not None:
            print(e.summary)
        print(f"earstage corpus: {e}", file=sys.stderr)
        return 1 if getattr(e, "summary", None) is not None else 2
    print(summary)
    results = summary.results()
    if results:
        print("results:")
        print("\n".join(f"  {path} -> {folder}" for path, folder in results))
    return 0 if summary.ok else 1


def main(argv=None):
    # A path may hold any bytes (os.fsdecode's surrogates): printed as they are,
    # whatever the locale's encoding would refuse.
    for stream in (sys.stdout, sys.stderr):
        if hasattr(stream, "reconfigure"):
            stream.reconfigure(errors="surrogateescape")
    args = _parser().parse_args(argv)
    if args.command == "corpus":
        return corpus_command(args)
    return 2


if __name__ == "__main__":
    sys.exit(main())
