"""Finding and running the installed razozo programs."""
import os
import shutil
import subprocess

# Folder of the programs; None looks them up on PATH.
_program_folder = None


class RazozoError(RuntimeError):
    """A razozo program ended with a non-zero status. The message is the
    program's own error line(s); ``status`` and ``command`` say the rest."""

    def __init__(self, message, status, command):
        super().__init__(message)
        self.status = status
        self.command = command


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


def option_words(options):
    """Command-line words of keyword options: ``steps=[60, 40]`` gives
    ``-steps 60 40``, ``notsaveimage=True`` gives ``-notsaveimage``, False
    and None give nothing. Names are the program's option names without the
    dash, with "_" for "-" (``export_itk="x.txt"`` gives ``-export-itk x.txt``)."""
    words = []
    for name, value in options.items():
        if value is None or value is False:
            continue
        words.append("-" + name.rstrip("_").replace("_", "-"))
        if value is True:
            continue
        if isinstance(value, (list, tuple)):
            words.extend(str(v) for v in value)
        else:
            words.append(str(value))
    return words


def run(name, arguments):
    """Runs a program to its end; raises RazozoError with its error lines when
    its status is not 0. Answers its standard output."""
    command = [program_path(name)] + [os.fspath(a) for a in arguments]
    done = subprocess.run(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          text=True, check=False)
    if done.returncode != 0:
        errors = [line for line in done.stderr.splitlines() if line.startswith("error: ")]
        message = "\n".join(errors) if errors else done.stderr.strip() or "status %d" % done.returncode
        raise RazozoError(message, done.returncode, command)
    return done.stdout
