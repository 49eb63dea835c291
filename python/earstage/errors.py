"""The errors of earstage, one hierarchy: every refusal is a ModuleError
with ``identifier`` (``"PLACE:what"``) and ``message``, as Octave reports
them::

    ModuleError                 a refusal: identifier, message
      InputError (ValueError)       a module's refused shape, size or value
      InputTypeError (TypeError)    a module's refused class
      ChainError (ValueError)       the chain engine's: a chain, input, option, folder
      SoundError (ValueError)       the sound reader's: a file it cannot read
      CorpusError (ValueError)      a corpus run refused as a whole
      FileError                     one input of a corpus or of map_files that failed
      ResultError (ValueError)      the result reader's: not a result, no such tap, damage

``ConsoleMessage`` is the warning for text that a module prints.
"""

__all__ = ["ChainError", "ConsoleMessage", "CorpusError", "FileError", "InputError",
           "InputTypeError", "ModuleError", "ResultError", "SoundError"]


class ModuleError(Exception):
    """A module refused its inputs.

    ``identifier`` is the module's error identifier (``"MODULE:what"``) and
    ``message`` its text, both as the Octave module reports them.
    """

    def __init__(self, identifier, message):
        super().__init__(identifier, message)
        self.identifier = identifier
        self.message = message

    def __str__(self):
        return f"{self.identifier}: {self.message}"


class InputError(ModuleError, ValueError):
    """A refused shape, size or value."""


class InputTypeError(ModuleError, TypeError):
    """A refused class: not a double array, sparse, or not a number."""


class ChainError(ModuleError, ValueError):
    """The engine refused a chain, an input, an option or an output folder.

    ``identifier`` is ``"earstage_chain:NAME"`` and ``message`` names the
    stage, tap, file or option and the reason, as Octave's earstage_chain
    reports them.
    """


class SoundError(ModuleError, ValueError):
    """The sound reader could not read a file: ``identifier`` is the
    engine's reader's (``earstage_chain:truncatedFile``, ...: the same
    refusals as a chain's input) and ``message`` names the file."""


class CorpusError(ModuleError, ValueError):
    """The corpus run as a whole was refused or could not go on: no inputs,
    an output folder that cannot be used or written, a bad option.
    ``identifier`` is ``earstage_corpus:NAME``; ``summary``, when set, is the
    run's Summary so far."""

    summary = None


class FileError(ModuleError):
    """One input that failed: ``path``, ``identifier`` (the engine's, such as
    ``earstage_chain:truncatedFile``, or ``earstage_corpus:NAME``) and
    ``message`` (which names the file)."""

    def __init__(self, path, identifier, message):
        super().__init__(identifier, message)
        self.args = (path, identifier, message)  # what a pickle makes it again from
        self.path = path


class ConsoleMessage(UserWarning):
    """Text that a module prints on the host's console."""


class ResultError(ModuleError, ValueError):
    """A folder that is not a result, a tap that it lacks, or damage.

    ``identifier`` is one of ``earstage_read:notResult``,
    ``earstage_read:noSuchTap`` and ``earstage_read:damaged``.
    """
