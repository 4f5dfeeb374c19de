"""Finding and running the installed razozo programs."""
import difflib
import os
import shutil
import subprocess
import warnings

# Folder of the programs; None looks them up on PATH.
_program_folder = None


class RazozoError(RuntimeError):
    """A razozo program ended with a non-zero status. The message is the
    program's own error line(s); ``status`` and ``command`` say the rest."""

    def __init__(self, message, status, command):
        super().__init__(message)
        self.status = status
        self.command = command


class RazozoWarning(UserWarning):
    """A "warning: " line of a razozo program that went on to its end; the
    message is the line without that prefix."""


def use_programs_in(folder):
    """Run the programs of this folder (a build tree's ``app``, say) instead
    of those found on PATH; None goes back to PATH."""
    global _program_folder
    _program_folder = None if folder is None else os.fspath(folder)


def program_path(name):
    """The path of program ``name`` (``razozo``, ``razozo-apply``, ...)."""
    if _program_folder is not None:
        path = os.path.join(_program_folder, name)
        if not os.access(path, os.X_OK):
            raise FileNotFoundError("%s: no such program in %s" % (name, _program_folder))
        return path
    path = shutil.which(name)
    if path is None:
        raise FileNotFoundError("%s: not found on PATH (install razozo, or call "
                                "razozo.use_programs_in(build_folder))" % name)
    return path


def option_word(name):
    """The program's option of a keyword: "-" before it, "_" read as "-", a
    trailing "_" (``type_``, a Python word) dropped."""
    return "-" + name.rstrip("_").replace("_", "-")


def check_keywords(function, options, known):
    """Refuses, before anything runs, a keyword of ``options`` that names no
    option in ``known`` (the program's option names with their dash): a
    TypeError naming it and, where one is close, the keyword meant."""
    for name in options:
        if option_word(name) in known:
            continue
        keywords = sorted(word[1:].replace("-", "_") for word in known)
        close = difflib.get_close_matches(name.rstrip("_"), keywords, n=1)
        hint = " (did you mean %r?)" % close[0] if close else ""
        raise TypeError("%s() got an unexpected keyword argument %r%s" % (function, name, hint))


def option_words(options):
    """Command-line words of keyword options: ``steps=[60, 40]`` gives
    ``-steps 60 40``, ``notsaveimage=True`` gives ``-notsaveimage``, False
    and None give nothing. Names are the program's option names without the
    dash, with "_" for "-" (``export_itk="x.txt"`` gives ``-export-itk x.txt``)."""
    words = []
    for name, value in options.items():
        if value is None or value is False:
            continue
        words.append(option_word(name))
        if value is True:
            continue
        if isinstance(value, (list, tuple)):
            words.extend(str(v) for v in value)
        else:
            words.append(str(value))
    return words


def program_text(data):
    """A program's output bytes as text. The programs echo file names byte
    for byte, so a name that is not UTF-8 comes back as ``os.fsdecode`` made
    it: the same string the caller passed."""
    return os.fsdecode(data) if isinstance(data, bytes) else data


def error_message(errors, status):
    """The "error: " lines of a program's standard error, or all of it when
    it has none, or the status when it is empty."""
    lines = [line for line in errors.splitlines() if line.startswith("error: ")]
    return "\n".join(lines) if lines else errors.strip() or "status %d" % status


def warn_of(errors, stacklevel):
    """One RazozoWarning for each "warning: " line of a program's standard
    error (where the programs write them), at the caller ``stacklevel``
    frames up."""
    for line in errors.splitlines():
        if line.startswith("warning: "):
            warnings.warn(line[len("warning: "):], RazozoWarning, stacklevel=stacklevel + 1)


def run(name, arguments):
    """Runs a program to its end; raises RazozoError with its error lines when
    its status is not 0, else warns of its warning lines. Answers its
    standard output."""
    command = [program_path(name)] + [os.fspath(a) for a in arguments]
    done = subprocess.run(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          check=False)
    errors = program_text(done.stderr)
    # run <- register/apply/motion_correct <- the caller's line.
    warn_of(errors, stacklevel=3)
    if done.returncode != 0:
        raise RazozoError(error_message(errors, done.returncode), done.returncode, command)
    return program_text(done.stdout)
