document.getElementById("root").textContent = "The workbench is not built yet.";
